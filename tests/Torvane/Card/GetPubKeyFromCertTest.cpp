// The certificate public-key reader on real, hand-made and broken certificates.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "GetPubKeyFromCert.h"
#include "TempDir.h"

using namespace torvane;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::string kFixtures = std::string(NORVO_FIXTURES_DIR) + "/Torvane/Card/";

Bytes fixture(const std::string& name) {
    std::string s = testsupport::readFile(kFixtures + name);
    return Bytes(s.begin(), s.end());
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Writes two uppercase digits per byte, high nibble first. For example, 0x0A becomes "0A". This is
// the form the .modulus fixtures are compared in.
std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Big-endian bytes of a decimal number, as an INTEGER's content holds it.
Bytes bigEndian(unsigned long value) {
    // Builds the bytes most significant first by prepending the low byte each step. For example,
    // 65537 gives {0x01, 0x00, 0x01}. A value of 0 gives an empty vector.
    Bytes out;
    for (; value; value >>= 8) out.insert(out.begin(), static_cast<std::uint8_t>(value & 0xFF));
    return out;
}

// DER building blocks.
Bytes tlv(std::uint8_t tag, const Bytes& content) {
    // Chooses the shortest definite length form. Below 0x80 the length is one octet; up to 0xFF it
    // is 0x81 plus one octet; larger lengths use 0x82 plus two octets, so 300 bytes becomes 0x82
    // 0x01 0x2C.
    Bytes out{tag};
    std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }
// An element with indefinite length and its end-of-contents.
Bytes indefinite(std::uint8_t tag, std::initializer_list<Bytes> parts) {
    // Tag, the 0x80 length octet, the contents, then the two-zero end-of-contents. No length is
    // computed, so the contents can be anything.
    return cat({Bytes{tag, 0x80}, cat(parts), Bytes{0x00, 0x00}});
}

// An AlgorithmIdentifier made of an OBJECT IDENTIFIER and a NULL. It fills both signature fields
// and the key's algorithm field.
const Bytes kAlgorithm = seq({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}), tlv(0x05, {})});
// A Name holding one SET with one attribute whose value is the UTF8String "x".
const Bytes kName = seq({tlv(0x31, seq({tlv(0x06, {0x55, 0x04, 0x03}), tlv(0x0C, {'x'})}))});
// Two UTCTime elements of 13 digit characters each. The reader is not expected to parse them, only
// to step over them.
const Bytes kValidity = seq({tlv(0x17, Bytes(13, '0')), tlv(0x17, Bytes(13, '1'))});
// The explicit [0] version field holding INTEGER 2, which is X.509 version 3.
const Bytes kVersion = tlv(0xA0, tlv(0x02, {0x02}));
const Bytes kSerial = tlv(0x02, {0x01, 0x02});

// Gives 256 value bytes. With signOctet the first value byte is 0xC5, whose high bit forces a
// leading 0x00 to keep the INTEGER positive. Without it the first byte is 0x5C, which needs no
// sign octet. The rest is i*7 truncated to a byte.
Bytes modulusContent(bool signOctet) {
    Bytes m;
    if (signOctet) m.push_back(0x00);
    m.push_back(signOctet ? 0xC5 : 0x5C);
    for (int i = 1; i < 256; ++i) m.push_back(static_cast<std::uint8_t>(i * 7));
    return m;
}

// The defaults build a well-formed certificate; each hand-made case changes one field. The tags
// can be set to something other than INTEGER.
struct Parts {
    Bytes version = kVersion, serial = kSerial, issuer = kName, validity = kValidity, subject = kName;
    std::uint8_t unusedBits = 0;
    std::uint8_t modulusTag = 0x02, exponentTag = 0x02;
    Bytes modulus = modulusContent(true), exponent{0x01, 0x00, 0x01};
};

Bytes certificate(const Parts& p) {
    Bytes key = seq({tlv(p.modulusTag, p.modulus), tlv(p.exponentTag, p.exponent)});
    // The BIT STRING content starts with its unused-bits octet, followed by the RSAPublicKey
    // sequence of modulus and exponent.
    Bytes bits = tlv(0x03, cat({Bytes{p.unusedBits}, key}));
    Bytes tbs = seq({p.version, p.serial, kAlgorithm, p.issuer, p.validity, p.subject, seq({kAlgorithm, bits})});
    // The certificate has no extensions and carries a three-byte dummy signature, so the key is
    // the last element of the TBS sequence.
    return seq({tbs, kAlgorithm, tlv(0x03, {0x00, 0x11, 0x22})});
}

struct Result {
    // A status of -2 means the reader never ran.
    int status = -2;
    Bytes modulus, exponent;
};

// Runs the reader on an exactly sized heap copy, so that any read past the end is caught.
Result read(const Bytes& der) {
    // The buffer gets one byte even for empty input, so the pointer is always a real allocation,
    // but the reader is still told the true length of 0.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[der.size() ? der.size() : 1]);
    std::copy(der.begin(), der.end(), copy.get());
    // The address of the vector object itself can never point into the heap copy. That makes it a
    // sentinel: the code can tell afterwards whether the reader wrote the two pointer outputs. The
    // -7 lengths do the same for the two length outputs.
    const std::uint8_t* const untouched = reinterpret_cast<const std::uint8_t*>(&der);
    const std::uint8_t* m = untouched;
    const std::uint8_t* e = untouched;
    std::int32_t ml = -7, el = -7;
    Result r;
    r.status = GetPubKeyFromCert(copy.get(), der.size(), &m, &ml, &e, &el);
    if (r.status != 0) {
        EXPECT_TRUE(m == untouched && e == untouched && ml == -7 && el == -7) << "outputs written on failure";
        return r;
    }
    const std::uint8_t* begin = copy.get();
    const std::uint8_t* end = begin + der.size();
    // On success the outputs point into the caller's buffer rather than into fresh storage, so
    // every byte they cover must lie within [begin, end).
    EXPECT_TRUE(ml > 0 && el > 0 && m >= begin && m + ml <= end && e >= begin && e + el <= end)
        << "results outside the certificate";
    // The bounds test is repeated so the vectors are filled only when the ranges are inside the
    // copy, even after the expectation above has failed.
    if (ml > 0 && el > 0 && m >= begin && m + ml <= end && e >= begin && e + el <= end) {
        r.modulus.assign(m, m + ml);
        r.exponent.assign(e, e + el);
    }
    return r;
}

// --- the four small functions -------------------------------------------------------------

TEST(Asn1Length, ShortLongAndIndefiniteForms) {
    struct Case {
        Bytes octets;
        std::int32_t length, count;
    } cases[] = {
        {{0x82, 0x01, 0x0A}, 266, 3},
        {{0x81, 0x80}, 128, 2},
        {{0x7F}, 127, 1},
        {{0x80}, 0, 1},
        {{0x84, 0x7F, 0xFF, 0xFF, 0xFF}, 0x7FFFFFFF, 5},
        // Not representable, or running past the bytes given.
        {{0x84, 0x80, 0x00, 0x00, 0x00}, -1, 0},
        {{0x85, 0x00, 0x00, 0x00, 0x00, 0x01}, -1, 0},
        {{0xFF, 0x01}, -1, 0},
        {{0x82, 0x01}, -1, 0},
        {{}, -1, 0},
    };
    // The consumed-octet count is checked only for accepted lengths. The cases show that 0x80
    // reads as length 0 using 1 octet, that a value above 0x7FFFFFFF is refused, and so is a fifth
    // length octet, 0xFF, a length running past the end, or empty input.
    for (const auto& c : cases) {
        std::int32_t count = 0;
        EXPECT_EQ(ASN1_length(c.octets.data(), c.octets.data() + c.octets.size(), &count), c.length)
            << hex(c.octets.data(), c.octets.size());
        if (c.length >= 0) {
            EXPECT_EQ(count, c.count) << hex(c.octets.data(), c.octets.size());
        }
    }
}

TEST(Asn1Next, StepsIntoConstructedAndOverPrimitive) {
    Bytes s{0x30, 0x03, 0x02, 0x01, 0x05, 0xFF};
    std::int32_t size = 0;
    // For a constructed element the result is its first child, and size is the header alone (2).
    // For a primitive element the result is the position after it, and size is the whole element
    // (3).
    EXPECT_EQ(ASN1_next_(s.data(), s.data() + s.size(), &size), s.data() + 2);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(ASN1_next_(s.data() + 2, s.data() + s.size(), &size), s.data() + 5);
    EXPECT_EQ(size, 3);
    // An element longer than the bytes given.
    EXPECT_EQ(ASN1_next_(s.data(), s.data() + 4), nullptr);
    EXPECT_EQ(ASN1_next_(s.data() + 2, s.data() + 4), nullptr);
    EXPECT_EQ(ASN1_next_(s.data(), s.data()), nullptr);
}

TEST(Asn1Skip, DefiniteAndIndefiniteElements) {
    struct Case {
        const char* name;
        Bytes octets;
        std::ptrdiff_t after;  // -1: no position
        std::int32_t size;
    } cases[] = {
        {"definite", {0x30, 0x03, 0x02, 0x01, 0x05, 0xEE}, 5, 5},
        {"indefinite", {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}, 7, 7},
        {"nested indefinite", {0x30, 0x80, 0x30, 0x80, 0x00, 0x00, 0x00, 0x00}, 8, 8},
        {"refused tag", {0x60, 0x00}, -1, 0},
        {"refused tag inside", {0x30, 0x80, 0xC0, 0x00, 0x00, 0x00}, -1, 0},
        {"no end-of-contents", {0x30, 0x80, 0x02, 0x01, 0x05}, -1, 0},
        {"half an end-of-contents", {0x30, 0x80, 0x02, 0x01, 0x05, 0x00}, -1, 0},
        {"inner element past the end", {0x30, 0x80, 0x04, 0x10, 0x00, 0x00}, -1, 0},
        {"definite past the end", {0x30, 0x05, 0x02, 0x01}, -1, 0},
    };
    for (const auto& c : cases) {
        std::int32_t size = 0;
        // The result is the position after the element. Its size counts every byte, including any
        // end-of-contents octets; for example, the nested indefinite case spans all 8 bytes.
        const std::uint8_t* p = ASN1_skip_(c.octets.data(), c.octets.data() + c.octets.size(), &size);
        if (c.after < 0) {
            EXPECT_EQ(p, nullptr) << c.name;
        } else {
            EXPECT_EQ(p, c.octets.data() + c.after) << c.name;
            EXPECT_EQ(size, c.size) << c.name;
        }
    }
}

TEST(Asn1CheckTag, ClassRules) {
    // The cases pin the rule down. Application (0x40, 0x60) and private (0xC0) classes are
    // refused. The high-tag-number form (0x9F, 0x3F) and context number 24 (0x98) are refused,
    // while context numbers up to 23 pass in either form.
    for (std::uint8_t tag : {0xA0, 0x02, 0x30, 0x31, 0x24, 0x80, 0x97, 0xB7, 0x1E})
        EXPECT_EQ(asn1_check_tag(tag), 0) << std::hex << int(tag);
    for (std::uint8_t tag : {0x32, 0x60, 0xC0, 0x9F, 0x98, 0x40, 0x3F})
        EXPECT_EQ(asn1_check_tag(tag), -1) << std::hex << int(tag);
}

// --- whole certificates ----------------------------------------------------------------

TEST(GetPubKeyFromCert, RealCertificatesAgreeWithOpenssl) {
    for (const char* name : {"rsa2048", "rsa2047", "rsa1024e3"}) {
        SCOPED_TRACE(name);
        Result r = read(fixture(std::string(name) + ".der"));
        ASSERT_EQ(r.status, 0);
        // The modulus is compared as hex text and the exponent as a decimal number, both from the
        // fixture files, with trailing line ends removed.
        EXPECT_EQ(hex(r.modulus.data(), r.modulus.size()),
                  trimmed(testsupport::readFile(kFixtures + name + ".modulus")));
        EXPECT_EQ(r.exponent, bigEndian(std::stoul(trimmed(testsupport::readFile(kFixtures + name + ".exponent")))));
    }
    // The sign octet is dropped: 2048 bits give 256 bytes, 2047 bits keep their 256 bytes whole.
    EXPECT_EQ(read(fixture("rsa2048.der")).modulus.size(), 256u);
    EXPECT_EQ(read(fixture("rsa2047.der")).modulus.size(), 256u);
    // An EC key has no RSAPublicKey.
    EXPECT_EQ(read(fixture("ec256.der")).status, -1);
}

TEST(GetPubKeyFromCert, HandMadeCertificates) {
    struct Case {
        const char* name;
        Parts parts;
        bool ok;
    };
    // Copies the default parts and applies one change, keeping each case to a single difference.
    auto with = [](auto change) {
        Parts p;
        change(p);
        return p;
    };
    const Case cases[] = {
        {"well formed", Parts{}, true},
        {"modulus without sign octet", with([](Parts& p) { p.modulus = modulusContent(false); }), true},
        {"indefinite issuer", with([](Parts& p) {
             p.issuer = indefinite(0x30, {tlv(0x31, seq({tlv(0x06, {0x55, 0x04, 0x03}), tlv(0x0C, {'x'})}))});
         }), true},
        {"nested indefinite subject", with([](Parts& p) {
             // The inner SET holds a sequence with only an OID. A success here shows that Name
             // contents are stepped over, not checked.
             p.subject = indefinite(0x30, {indefinite(0x31, {seq({tlv(0x06, {0x55, 0x04, 0x03})})})});
         }), true},
        {"application tag in issuer", with([](Parts& p) { p.issuer[0] = 0x60; }), false},
        {"private tag in validity", with([](Parts& p) { p.validity[0] = 0xE0; }), false},
        {"indefinite subject without end", with([](Parts& p) { p.subject = {0x30, 0x80, 0x02, 0x01, 0x05}; }), false},
        {"nonzero unused bits", with([](Parts& p) { p.unusedBits = 1; }), false},
        {"modulus not an INTEGER", with([](Parts& p) { p.modulusTag = 0x04; }), false},
        {"exponent not an INTEGER", with([](Parts& p) { p.exponentTag = 0x04; }), false},
        {"empty modulus", with([](Parts& p) { p.modulus = {}; }), false},
        {"modulus of a sign octet only", with([](Parts& p) { p.modulus = {0x00}; }), false},
        {"empty exponent", with([](Parts& p) { p.exponent = {}; }), false},
        {"serial with five length octets", with([](Parts& p) {
             p.serial = {0x02, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07};
         }), false},
        {"serial longer than 2^31", with([](Parts& p) { p.serial = {0x02, 0x84, 0x80, 0x00, 0x00, 0x00, 0x07}; }),
         false},
        {"serial past the end", with([](Parts& p) { p.serial = {0x02, 0x82, 0x7F, 0xFF, 0x07}; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = read(certificate(c.parts));
        ASSERT_EQ(r.status, c.ok ? 0 : -1);
        if (!c.ok) continue;
        Bytes expected = c.parts.modulus;
        // The expected modulus drops a leading zero sign octet. The 0x5C-first variant keeps all
        // 256 bytes.
        if (expected[0] == 0) expected.erase(expected.begin());
        EXPECT_EQ(r.modulus, expected);
        EXPECT_EQ(r.exponent, c.parts.exponent);
    }
}

TEST(GetPubKeyFromCert, RefusesWhatIsNotACertificate) {
    Bytes good = certificate(Parts{});
    Bytes set = good;
    // 0x31 makes the outer element a SET instead of a SEQUENCE.
    set[0] = 0x31;
    EXPECT_EQ(read(set).status, -1);
    EXPECT_EQ(read({}).status, -1);
    EXPECT_EQ(read({0x30}).status, -1);
    EXPECT_EQ(read({0x30, 0x00}).status, -1);
    // A version 1 certificate has no version field; the walk does not reach a key.
    Parts v1;
    v1.version = {};
    EXPECT_EQ(read(certificate(v1)).status, -1);
    // Bytes after the certificate do not extend it; an outer length beyond the bytes is refused.
    Bytes longer = good;
    longer.insert(longer.end(), {0x02, 0x01, 0x00});
    // Trailing bytes are ignored because the outer element's own length bounds the walk.
    EXPECT_EQ(read(longer).status, 0);
    Bytes shorter(good.begin(), good.end() - 1);
    // Dropping the last byte leaves the outer length one byte beyond the input.
    EXPECT_EQ(read(shorter).status, -1);
}

TEST(GetPubKeyFromCert, EveryTruncationIsRefused) {
    for (const Bytes& der : {fixture("rsa2048.der"), certificate(Parts{})}) {
        // Every proper prefix, from 0 bytes up to size-1, is tried. Each must be refused, which
        // covers a cut inside any header or content.
        for (std::size_t n = 0; n < der.size(); ++n) {
            ASSERT_EQ(read(Bytes(der.begin(), der.begin() + n)).status, -1) << "cut at " << n;
        }
    }
}

TEST(GetPubKeyFromCert, MutationsStayInsideTheCertificate) {
    const Bytes seeds[] = {fixture("rsa2048.der"), fixture("rsa1024e3.der"), fixture("ec256.der")};
    // The fixed seed makes every run apply the same 4000 mutations, so a failure can be
    // reproduced.
    std::mt19937 random(20261212);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        Bytes der = seeds[i % 3];
        // One kind of edit is chosen per iteration and all 1 to 4 edits use it: overwrite, single
        // bit flip, insert or delete. The loop stops early if the bytes run out.
        const int kind = random() % 4;
        const int edits = 1 + random() % 4;
        for (int k = 0; k < edits && !der.empty(); ++k) {
            std::size_t at = random() % der.size();
            switch (kind) {
                case 0: der[at] = static_cast<std::uint8_t>(random()); break;
                case 1: der[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
                case 2: der.insert(der.begin() + at, static_cast<std::uint8_t>(random())); break;
                default: der.erase(der.begin() + at); break;
            }
        }
        // Length octets are the interesting targets: aim some edits at the first ones.
        if (i % 5 == 0 && der.size() > 8) der[1 + random() % 8] = static_cast<std::uint8_t>(0x80 + random() % 8);
        // Bad outputs are flagged inside read for both accepted and refused inputs. The count then
        // shows that some mutated certificates still get through to the bounds checks.
        Result r = read(der);
        if (r.status == 0) ++accepted;
    }
    EXPECT_GT(accepted, 0);
}

}  // namespace
