// The analysis of the card-face files, the issuers' key file and the signature checks, on files
// made by the virtual card's generator (openssl keys) and on hand-made edge cases; every
// truncation and seeded mutations of each file (run under AddressSanitizer with the parsers).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <openssl/sha.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CLCSurfaceInfo.h"
#include "CardFacePeer.h"
#include "TempDir.h"

namespace {

using sigrune::CLCSurfaceByteArray;
using sigrune::CLCSurfaceInfo;
using sigrune::CLCSurfaceInfoException;
using sigrune::CLCSurfacePublicKey;
using Bytes = std::vector<unsigned char>;

// Spaces are ignored and the digits are read in pairs, so hex("01 00 01") gives {1, 0, 1}. A
// trailing odd digit is dropped.
Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Lengths under 0x80 take one byte. Larger ones use 0x82 and two big-endian bytes: a 256-byte
// value under tag 91 becomes 91 82 01 00 followed by the 256 bytes, 260 bytes in all.
Bytes tlv(const Bytes& tag, const Bytes& value) {
    Bytes out = tag;
    if (value.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(value.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(value.size() >> 8));
        out.push_back(static_cast<unsigned char>(value.size()));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A null array or a null buffer gives an empty vector, so a comparison against a missing element
// never dereferences null.
Bytes bytesOf(const CLCSurfaceByteArray* a) {
    if (!a || !a->getValue()) return {};
    return Bytes(a->getValue(), a->getValue() + a->getSize());
}

// Copies the string's bytes as they are, so the Japanese literals stay UTF-8.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The values are named after the card's file numbers and serve only to pick the analyser in
// analyze.
enum File { F5, F7, F4, F1, F2 };

int analyze(CLCSurfaceInfo& info, File file, const Bytes& data) {
    // Empty input is passed as a null pointer with size zero, so each analyser sees the same thing
    // whatever an empty vector's data() returns.
    const unsigned char* p = data.empty() ? nullptr : data.data();
    switch (file) {
    case F5: return info.AnalyzeAPBasicInfo(p, data.size());
    case F7: return info.AnalyzeInternalAuthPublicKey(p, data.size());
    case F4: return info.AnalyzePublicKeyCert(p, data.size());
    case F1: return info.AnalyzePersonalNumber(p, data.size());
    default: return info.Analyze4Infomation(p, data.size());
    }
}

// The message of the analysis failure, or "" when the analysis passed.
std::string failureOf(CLCSurfaceInfo& info, File file, const Bytes& data, std::string* method = nullptr) {
    // A passing analysis must return 1. Any CLCSurfaceInfoException must carry HE19999E and last
    // error 0. Any other exception propagates and fails the test.
    try {
        EXPECT_EQ(analyze(info, file, data), 1);
        return "";
    } catch (const CLCSurfaceInfoException& e) {
        EXPECT_EQ(e.getErrCode(), "HE19999E");
        EXPECT_EQ(e.getLastErrorCode(), 0);
        if (method) *method = e.getMethodName();
        return e.what();
    }
}

class SurfaceFiles : public ::testing::Test {
protected:
    // The card is generated once per suite. The hex text of files 1, 2, 4, 5 and 7 in card.json is
    // decoded into the static map that all the fixture's tests read.
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir();
        std::string error;
        ASSERT_TRUE(cardface::makeCard(dir_->file("card"), {}, &error)) << error;
        auto json = nlohmann::json::parse(testsupport::readFile(dir_->file("card/card.json")));
        // The JSON keys are the file numbers as strings, and stoi turns them into the map's int
        // keys.
        for (const char* sfi : {"1", "2", "4", "5", "7"}) files_[std::stoi(sfi)] = hex(json["files"][sfi]);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // operator[] returns an empty vector for a number that was not loaded.
    static const Bytes& file(int sfi) { return files_[sfi]; }
    // The encrypted issuers' key file, which the generator writes beside card.json.
    static std::string swData() { return dir_->file("card/Encrypt_JKY6000033.bin"); }

    static testsupport::TempDir* dir_;
    static std::map<int, Bytes> files_;
};

testsupport::TempDir* SurfaceFiles::dir_ = nullptr;
std::map<int, Bytes> SurfaceFiles::files_;

TEST_F(SurfaceFiles, GeneratedFilesAnalyse) {
    CLCSurfaceInfo info;
    // The files are analysed one after another on a single object, each kept as its own record.
    ASSERT_EQ(info.AnalyzeAPBasicInfo(file(5).data(), file(5).size()), 1);
    EXPECT_EQ(info.getAPVersion(), 1);
    const Bytes f7 = file(7);
    ASSERT_EQ(info.AnalyzeInternalAuthPublicKey(f7.data(), f7.size()), 1);
    // Hash-C is the whole key element right after the file's header.
    EXPECT_EQ(bytesOf(info.internalAuth()->getHashC()), Bytes(f7.begin() + 5, f7.begin() + 275));
    // The exponent is 65537 and the modulus is 256 bytes long, a 2048-bit key.
    EXPECT_EQ(bytesOf(info.internalAuth()->getPublicKey()->getExponent()), hex("010001"));
    EXPECT_EQ(info.internalAuth()->getPublicKey()->getModulus()->getSize(), 256u);
    ASSERT_EQ(info.AnalyzePublicKeyCert(file(4).data(), file(4).size()), 1);
    // The certificate's prover key ID is the one FindsTheIssuerKeyAndChecksSignatures later uses
    // to find the issuer's key.
    EXPECT_EQ(bytesOf(info.publicKeyCert()->getProverKeyID()), hex("4E4F52564F495353554552303030310A"));
    EXPECT_EQ(bytesOf(info.publicKeyCert()->getCertifiedPersonKeyID()), hex("4E4F52564F434552543030303030310B"));
    // Hash-B is 297 bytes, the same span that KeyFilesAndCertificate cuts from offset 10 of file 4
    // as the certificate body.
    EXPECT_EQ(info.publicKeyCert()->getHashB()->getSize(), 297u);
    ASSERT_EQ(info.AnalyzePersonalNumber(file(1).data(), file(1).size()), 1);
    auto number = info.getPersonalNumber();
    EXPECT_EQ(std::string(number.begin(), number.end()), "123456789018");
    // The hash of the personal number file is the whole file.
    EXPECT_EQ(bytesOf(info.personalNumber()->getPersonalNumberHash()), file(1));
    ASSERT_EQ(info.Analyze4Infomation(file(2).data(), file(2).size()), 1);
    auto name = info.getName();
    EXPECT_EQ(std::string(name.begin(), name.end()), "番号　花子");
    auto gender = info.getGender();
    EXPECT_EQ(std::string(gender.begin(), gender.end()), "2");
}

TEST(SurfaceRecords, APBasicInfo) {
    struct Row {
        const char* name;
        Bytes data;
        std::string failure;
    };
    // A key ID of the full 16 bytes, used where the ID is not the element under test.
    const Bytes id16 = Bytes(16, 0x11);
    // The rows are: an answer too short to hold a header; outer tag FF41; a DF41 longer than
    // accepted; DF42 absent; a 17-byte key ID; an outer length of 10 with only 7 bytes after it;
    // and an outer length that fits while DF41 claims 5 bytes but holds 4.
    const Row rows[] = {
        {"four bytes", hex("FF400000"), "RESPONSE Size Error()"},
        {"wrong tag", tlv(hex("FF41"), cat({tlv(hex("DF41"), hex("01020304")), tlv(hex("DF42"), id16)})),
         "TAG_ERR ResponseData[0,1]"},
        {"DF41 of 21 bytes", tlv(hex("FF40"), cat({tlv(hex("DF41"), Bytes(21, 1)), tlv(hex("DF42"), id16)})),
         "TAG ERR [DF41]. "},
        {"no DF42", tlv(hex("FF40"), tlv(hex("DF41"), hex("01020304"))), "TAG ERR [DF42]. "},
        {"key id of 17 bytes", tlv(hex("FF40"), cat({tlv(hex("DF41"), hex("01020304")), tlv(hex("DF42"), Bytes(17, 2))})),
         "TAG ERR [DF42]. "},
        {"value past the end", hex("FF400ADF410401020304"), "RESPONSE Size Error()"},
        {"inner length past the end", hex("FF4006DF410501020304"), "TLV PARSE ERR. "},
    };
    for (const Row& row : rows) {
        CLCSurfaceInfo info;
        EXPECT_EQ(failureOf(info, F5, row.data), row.failure) << row.name;
        // Any failure leaves no basic-info record behind.
        EXPECT_EQ(info.apBasicInfo(), nullptr) << row.name;
    }
    CLCSurfaceInfo info;
    // DF41 02 A0 B0 C0 is split into the version 2 and three single bytes. The 2-byte DF42 is
    // accepted and zero-padded to 16, as the last check shows.
    Bytes good = tlv(hex("FF40"), cat({tlv(hex("DF41"), hex("02A0B0C0")), tlv(hex("DF42"), hex("0102"))}));
    ASSERT_EQ(failureOf(info, F5, good), "");
    EXPECT_EQ(info.apBasicInfo()->getAPVersion(), 2);
    EXPECT_EQ(info.apBasicInfo()->getExtendLCLEType(), 0xA0);
    EXPECT_EQ(info.apBasicInfo()->getVendorCategory(), 0xB0);
    EXPECT_EQ(info.apBasicInfo()->getVendorReserved(), 0xC0);
    unsigned char id[16];
    info.apBasicInfo()->getCertVerifyForPublicKey(id);
    EXPECT_EQ(Bytes(id, id + 16), cat({hex("0102"), Bytes(14, 0)}));
}

TEST(SurfaceRecords, PersonalNumber) {
    CLCSurfaceInfo info;
    // Tag FF10 and length 12, then twelve digits, 15 bytes in all.
    Bytes good = cat({hex("FF100C"), text("123456789012")});
    ASSERT_EQ(failureOf(info, F1, good), "");
    EXPECT_EQ(bytesOf(info.personalNumber()->getPersonalNumber()), text("123456789012"));
    EXPECT_EQ(bytesOf(info.personalNumber()->getPersonalNumberHash()), good);
    struct Row {
        Bytes data;
        std::string failure;
    };
    // The rows are: a header without a length, tag FF11, and a length of 12 with only 11 digits
    // after it.
    const Row rows[] = {
        {hex("FF10"), "RESPONSE Size Error."},
        {hex("FF1100"), "TAG ERR [ff10]."},
        {cat({hex("FF100C"), text("12345678901")}), "RESPONSE Size Error."},  // 14 bytes: no byte past the end
    };
    for (const Row& row : rows) {
        CLCSurfaceInfo fresh;
        EXPECT_EQ(failureOf(fresh, F1, row.data), row.failure);
        EXPECT_EQ(fresh.personalNumber(), nullptr);
    }
}

TEST(SurfaceRecords, FourPieces) {
    const Bytes name = text("山田太郎");
    const Bytes address = text("東京都");
    // The name is 12 UTF-8 bytes and the address 9, so the elements take 15 + 12 + 11 + 4 = 42
    // bytes and good is 45 bytes with its 3-byte header.
    Bytes value = cat({tlv(hex("DF22"), name), tlv(hex("DF23"), address), tlv(hex("DF24"), text("19700101")),
                       tlv(hex("DF25"), text("1"))});
    Bytes good = tlv(hex("FF20"), value);
    CLCSurfaceInfo info;
    ASSERT_EQ(failureOf(info, F2, good), "");
    EXPECT_EQ(info.getName(), name);
    EXPECT_EQ(info.getAddress(), address);
    auto dob = info.getDateOfBirth();
    EXPECT_EQ(std::string(dob.begin(), dob.end()), "19700101");
    // From the name element (after the 3-byte header) up to the position equal to the value length.
    EXPECT_EQ(bytesOf(info.basic4Info()->getInfoHash()), Bytes(good.begin() + 3, good.begin() + value.size()));

    // An empty name is one zero byte.
    CLCSurfaceInfo empty;
    // DF22 with length zero is accepted, and getName then yields the single zero byte.
    Bytes noName = tlv(hex("FF20"), cat({tlv(hex("DF22"), {}), tlv(hex("DF23"), address), tlv(hex("DF24"), text("1")),
                                        tlv(hex("DF25"), text("1"))}));
    ASSERT_EQ(failureOf(empty, F2, noName), "");
    EXPECT_EQ(empty.getName(), Bytes{0});

    struct Row {
        const char* name;
        Bytes data;
        std::string failure;
    };
    // Each row breaks one rule: a bare tag, tag FF21, a 3-byte gender, DF23 absent, an 11-byte
    // date, a DF22 length byte of 0x80, or the name placed last after a 205-byte address element.
    const Row rows[] = {
        {"short", hex("FF20"), "RESPONSE Size Error Not-FF20-Tlv."},
        {"wrong tag", tlv(hex("FF21"), value), "TAG_ERR ResponseData[FF 20]."},
        {"gender of 3 bytes",
         tlv(hex("FF20"), cat({tlv(hex("DF22"), name), tlv(hex("DF23"), address), tlv(hex("DF24"), text("1")),
                              tlv(hex("DF25"), text("123"))})),
         "TAG ERR [DF25]."},
        {"no address", tlv(hex("FF20"), cat({tlv(hex("DF22"), name), tlv(hex("DF24"), text("1")), tlv(hex("DF25"), text("1"))})),
         "TAG ERR [DF23]."},
        {"date of 11 bytes",
         tlv(hex("FF20"), cat({tlv(hex("DF22"), name), tlv(hex("DF23"), address), tlv(hex("DF24"), text("19700101000")),
                              tlv(hex("DF25"), text("1"))})),
         "TAG ERR [DF24]."},
        {"bad inner length", hex("FF2005DF2280DF23"), "TAG PARSE ERR. "},
        // The name element starts past the value's length.
        {"hash start past the value",
         tlv(hex("FF20"), cat({tlv(hex("DF23"), Bytes(200, 'a')), tlv(hex("DF24"), text("1")), tlv(hex("DF25"), text("1")),
                              tlv(hex("DF22"), text("x"))})),
         "RESPONSE Size Error DF22 Tag not found.."},
    };
    for (const Row& row : rows) {
        CLCSurfaceInfo fresh;
        // Loading good first gives the object a record, so each row shows whether its failure
        // discards that record.
        ASSERT_EQ(failureOf(fresh, F2, good), "");
        EXPECT_EQ(failureOf(fresh, F2, row.data), row.failure) << row.name;
        // A failed element or hash discards the record built so far.
        if (row.failure.rfind("TAG ERR", 0) == 0 || row.failure.rfind("RESPONSE Size Error DF22", 0) == 0) {
            EXPECT_EQ(fresh.basic4Info(), nullptr) << row.name;
            EXPECT_THROW(fresh.getName(), CLCSurfaceInfoException) << row.name;
        }
    }

    // A length byte 0x81 is the length 129 with a 3-byte header.
    Bytes value129 = cat({tlv(hex("DF22"), Bytes(114, 'a')), tlv(hex("DF23"), text("b")), tlv(hex("DF24"), text("c")),
                          tlv(hex("DF25"), text("d"))});
    // 117 bytes for the name element plus three 4-byte elements make the 129-byte value.
    ASSERT_EQ(value129.size(), 129u);
    Bytes long81 = cat({hex("FF2081"), value129});
    CLCSurfaceInfo with81;
    ASSERT_EQ(failureOf(with81, F2, long81), "");
    EXPECT_EQ(with81.getName(), Bytes(114, 'a'));
    // As with good above, the hash runs from offset 3 to the value length: bytes 3 to 129 of
    // long81, 126 bytes.
    EXPECT_EQ(bytesOf(with81.basic4Info()->getInfoHash()), Bytes(long81.begin() + 3, long81.begin() + 129));
}

TEST_F(SurfaceFiles, KeyFilesAndCertificate) {
    const Bytes f7 = file(7);
    const Bytes f4 = file(4);
    struct Row {
        const char* name;
        File file;
        Bytes data;
        std::string failure;
        std::string method;
    };
    // Parts cut from the generated files: the 297-byte certificate body at offset 10 and the
    // trailing 256-byte signature of file 4, then the 270 key bytes after file 7's 5-byte header
    // and its trailing 256-byte signature.
    Bytes body4(f4.begin() + 10, f4.begin() + 10 + 297);
    Bytes sign4(f4.end() - 256, f4.end());
    Bytes dfs51(f7.begin() + 5, f7.begin() + 275);
    Bytes dfs52(f7.end() - 256, f7.end());
    // The method name is checked only on the first row of each file. File 4's failures name
    // AnalyzeSignVerifyPublicKeyCert although the call goes to AnalyzePublicKeyCert. The later
    // rows cover a missing or over-long exponent, a 1024-bit key, a body of 31 bytes or one
    // without a 90 element, a missing 5F37, and a 90 element that claims 5 bytes but holds 1.
    const Row rows[] = {
        {"7 short", F7, hex("FF50"), "RESPONSE Size Error(). ", "CLCSurfaceInfo::AnalyzeInternalAuthPublicKey"},
        {"7 tag", F7, cat({hex("FF51"), Bytes(f7.begin() + 2, f7.end())}), "TAG_ERR ResponseData[0,1]. ", ""},
        {"7 no DF52", F7, tlv(hex("FF50"), dfs51), "TAG ERR [DF52].", ""},
        {"7 no DF51", F7, tlv(hex("FF50"), tlv(hex("DF52"), dfs52)), "TAG ERR [DF51]", ""},
        {"7 no exponent", F7,
         tlv(hex("FF50"), cat({tlv(hex("DF51"), tlv(hex("91"), Bytes(256, 7))), tlv(hex("DF52"), dfs52)})),
         "TAG ERR [90].", ""},
        {"7 exponent of 11 bytes", F7,
         tlv(hex("FF50"), cat({tlv(hex("DF51"), cat({tlv(hex("90"), Bytes(11, 1)), tlv(hex("91"), Bytes(256, 7))})),
                              tlv(hex("DF52"), dfs52)})),
         "TAG ERR [90].", ""},
        // A 1024-bit key leaves fewer than 270 bytes to hash: nothing past the answer is read.
        {"7 small key", F7,
         tlv(hex("FF50"), cat({tlv(hex("DF51"), cat({tlv(hex("90"), hex("010001")), tlv(hex("91"), Bytes(128, 7))})),
                              tlv(hex("DF52"), Bytes(64, 9))})),
         "RESPONSE Size Error(). ", ""},
        {"4 short", F4, hex("7F21"), "RESPONSE Size Error.", "CLCSurfaceInfo::AnalyzeSignVerifyPublicKeyCert"},
        {"4 tag", F4, cat({hex("7F22"), Bytes(f4.begin() + 2, f4.end())}), "TAG_ERR ResponseData[0,1].", ""},
        {"4 body of 31 bytes", F4, tlv(hex("7F21"), cat({tlv(hex("5F4E"), Bytes(31, 1)), tlv(hex("5F37"), sign4)})),
         "TAG ERR [5F4e].", ""},
        {"4 body without key", F4, tlv(hex("7F21"), cat({tlv(hex("5F4E"), Bytes(32, 1)), tlv(hex("5F37"), sign4)})),
         "TAG ERR [90].", ""},
        {"4 no signature", F4, tlv(hex("7F21"), tlv(hex("5F4E"), body4)), "TAG ERR [5F37].", ""},
        {"4 bad key element", F4,
         tlv(hex("7F21"), cat({tlv(hex("5F4E"), cat({Bytes(32, 1), hex("9005AA")})), tlv(hex("5F37"), sign4)})),
         "TLV PARSE ERR. ", ""},
    };
    for (const Row& row : rows) {
        CLCSurfaceInfo info;
        std::string method;
        EXPECT_EQ(failureOf(info, row.file, row.data, &method), row.failure) << row.name;
        if (!row.method.empty()) {
            EXPECT_EQ(method, row.method) << row.name;
        }
        // Whichever file the row analysed, its record must stay null. Both pointers are cast to
        // const void* so one expression serves both files.
        EXPECT_EQ(row.file == F7 ? static_cast<const void*>(info.internalAuth())
                                 : static_cast<const void*>(info.publicKeyCert()),
                  nullptr)
            << row.name;
    }
}

// Every prefix and seeded mutations of each file: the analysis passes or fails with HE19999E.
TEST_F(SurfaceFiles, TruncationsAndMutations) {
    const std::pair<File, int> kinds[] = {{F5, 5}, {F7, 7}, {F4, 4}, {F1, 1}, {F2, 2}};
    for (auto [kind, sfi] : kinds) {
        const Bytes good = file(sfi);
        // Every proper prefix is tried, from the empty one up to one byte short of the whole file.
        for (std::size_t cut = 0; cut < good.size(); ++cut) {
            CLCSurfaceInfo info;
            Bytes prefix(good.begin(), good.begin() + cut);
            std::string failure = failureOf(info, kind, prefix);
            // Only the personal number may be read from a prefix that holds its 15 bytes.
            if (kind != F1 || cut < 15) {
                EXPECT_NE(failure, "") << sfi << " cut " << cut;
            }
        }
        // The seed depends only on the file number, so each run repeats the same 1500 mutations.
        std::mt19937 random(1800 + sfi);
        for (int round = 0; round < 1500; ++round) {
            Bytes data = good;
            // Each round rewrites one to three bytes.
            int changes = 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < changes; ++i) {
                // Mutate the structure more often than the key bytes.
                std::size_t at = random() % 2 ? random() % std::min<std::size_t>(data.size(), 16) : random() % data.size();
                data[at] = static_cast<unsigned char>(random());
            }
            // One round in four also cuts the data to a random length between 0 and its full size.
            if (random() % 4 == 0) data.resize(random() % (data.size() + 1));
            CLCSurfaceInfo info;
            // The result is ignored. failureOf's own checks still demand HE19999E with last error
            // 0 for any throw, and a read past the buffer shows under AddressSanitizer.
            failureOf(info, kind, data);
        }
    }
}

TEST(SurfaceKeyFile, Records) {
    struct Row {
        std::string plain;
        std::vector<std::string> records;
    };
    // Records end at each carriage return. Text after the last one is dropped, two in a row give
    // an empty record, and a line feed stays inside the next record.
    const Row rows[] = {
        {"", {}},
        {"abc", {}},                 // a record needs its carriage return
        {"abc\r", {"abc"}},
        {"a\rb\r\rc", {"a", "b", ""}},
        {"a\r\nb\r", {"a", "\nb"}},
    };
    for (const Row& row : rows) {
        CLCSurfaceByteArray plain(reinterpret_cast<const unsigned char*>(row.plain.data()), row.plain.size());
        EXPECT_EQ(CLCSurfaceInfo::SpritSWRecord(plain), row.records) << row.plain;
    }
}

TEST_F(SurfaceFiles, FindsTheIssuerKeyAndChecksSignatures) {
    CLCSurfaceInfo info;
    // Only the path and password are stored here. The file is read and decrypted when a key is
    // looked up.
    info.setSWData(swData(), "PelrinDeskBxKQ4186");
    ASSERT_EQ(info.AnalyzePublicKeyCert(file(4).data(), file(4).size()), 1);
    ASSERT_EQ(info.AnalyzeInternalAuthPublicKey(file(7).data(), file(7).size()), 1);
    CLCSurfacePublicKey issuer;
    // The lookup by the certificate's prover key ID returns 1 and fills issuer.
    ASSERT_EQ(info.FindPublicKeyForCertVerify(info.publicKeyCert()->getProverKeyID(), &issuer), 1);

    // Builds the bytes a signature must cover: the library's byHashAlgorithm prefix followed by
    // the SHA-256 digest of the data.
    auto expected = [](const CLCSurfaceByteArray* data) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(data->getValue(), data->getSize(), digest);
        CLCSurfaceByteArray out(sigrune::byHashAlgorithm, sizeof sigrune::byHashAlgorithm);
        out.Memcat(digest, sizeof digest);
        return out;
    };
    const CLCSurfaceByteArray certExpected = expected(info.publicKeyCert()->getHashB());
    const CLCSurfaceByteArray& certSign = *info.publicKeyCert()->getSignData();
    // The certificate is signed by the issuer's key, and file 7's key is signed by the key the
    // certificate carries, forming a two-step chain.
    EXPECT_TRUE(CLCSurfaceInfo::VerifySign(certExpected, certSign, &issuer));
    EXPECT_TRUE(CLCSurfaceInfo::VerifySign(expected(info.internalAuth()->getHashC()), *info.internalAuth()->getSignData(),
                                           info.publicKeyCert()->getPublicKey()));

    // One bit of the signature, of the expected bytes, another key, no key, no signature.
    CLCSurfaceByteArray flipped(certSign);
    // Flipping one bit in byte 17 of the signature must make the check fail.
    const_cast<unsigned char*>(flipped.getValue())[17] ^= 0x01;
    EXPECT_FALSE(CLCSurfaceInfo::VerifySign(certExpected, flipped, &issuer));
    CLCSurfaceByteArray otherExpected(certExpected);
    const_cast<unsigned char*>(otherExpected.getValue())[40] ^= 0x80;
    EXPECT_FALSE(CLCSurfaceInfo::VerifySign(otherExpected, certSign, &issuer));
    // Expected bytes one byte short must not match, even though the signature itself is valid.
    CLCSurfaceByteArray shorter(certExpected.getValue(), certExpected.getSize() - 1);
    EXPECT_FALSE(CLCSurfaceInfo::VerifySign(shorter, certSign, &issuer));
    // The certified key did not sign the certificate, so the check fails.
    EXPECT_FALSE(CLCSurfaceInfo::VerifySign(certExpected, certSign, info.publicKeyCert()->getPublicKey()));
    EXPECT_FALSE(CLCSurfaceInfo::VerifySign(certExpected, certSign, nullptr));
    EXPECT_FALSE(CLCSurfaceInfo::VerifySign(certExpected, CLCSurfaceByteArray(), &issuer));

    // No such record, no arguments, no file, a wrong password (garbage plain text, no record).
    CLCSurfaceByteArray unknown(Bytes(16, 0x42).data(), 16);
    CLCSurfacePublicKey none;
    // An ID absent from a readable key file gives -1, while null arguments give -2.
    EXPECT_EQ(info.FindPublicKeyForCertVerify(&unknown, &none), -1);
    EXPECT_EQ(info.FindPublicKeyForCertVerify(nullptr, &none), -2);
    EXPECT_EQ(info.FindPublicKeyForCertVerify(&unknown, nullptr), -2);
    CLCSurfaceInfo missing;
    missing.setSWData(dir_->file("nothing.bin"), "PelrinDeskBxKQ4186");
    // A missing key file gives -2, not an exception.
    EXPECT_EQ(missing.FindPublicKeyForCertVerify(info.publicKeyCert()->getProverKeyID(), &none), -2);
    CLCSurfaceInfo wrong;
    wrong.setSWData(swData(), "another password");
    // A wrong password decrypts to text with no matching record, so the result is -1. An empty
    // password is refused with -2.
    EXPECT_EQ(wrong.FindPublicKeyForCertVerify(info.publicKeyCert()->getProverKeyID(), &none), -1);
    CLCSurfaceInfo noPassword;
    noPassword.setSWData(swData(), "");
    EXPECT_EQ(noPassword.FindPublicKeyForCertVerify(info.publicKeyCert()->getProverKeyID(), &none), -2);
}

TEST_F(SurfaceFiles, KeyFileTooShortToDecrypt) {
    // Fifteen bytes are too few for decryption to start, so the lookup throws HE19999E with a
    // message naming the failed AES-256 decryption setup.
    testsupport::writeFile(dir_->file("short.bin"), std::string(15, 'x'));
    CLCSurfaceInfo info;
    info.setSWData(dir_->file("short.bin"), "PelrinDeskBxKQ4186");
    CLCSurfaceByteArray id(Bytes(16, 1).data(), 16);
    CLCSurfacePublicKey key;
    try {
        info.FindPublicKeyForCertVerify(&id, &key);
        FAIL() << "no failure";
    } catch (const CLCSurfaceInfoException& e) {
        EXPECT_EQ(e.getErrCode(), "HE19999E");
        EXPECT_STREQ(e.what(), "SWデータファイルの復号化に失敗しました。\n   【AES256復号初期化に失敗しました。】\n");
    }
}

// The parser skips six leading bytes and then needs a 90 exponent and a 91 modulus element. Seven
// bytes are too few.
TEST(SurfaceKeyFile, KeyDataOfTheIssuersFile) {
    CLCSurfacePublicKey key;
    CLCSurfaceByteArray tooShort(hex("00000000000090").data(), 7);
    EXPECT_FALSE(key.setKeyDataWithPublicKeyMainData(tooShort));
    Bytes good = cat({Bytes(6, 0), tlv(hex("90"), hex("010001")), tlv(hex("91"), Bytes(256, 0xC5))});
    ASSERT_TRUE(key.setKeyDataWithPublicKeyMainData(CLCSurfaceByteArray(good.data(), good.size())));
    EXPECT_EQ(bytesOf(key.getExponent()), hex("010001"));
    EXPECT_EQ(key.getModulus()->getSize(), 256u);
    Bytes noModulus = cat({Bytes(6, 0), tlv(hex("90"), hex("010001"))});
    // A failed parse clears the exponent and modulus set by the earlier successful one.
    EXPECT_FALSE(key.setKeyDataWithPublicKeyMainData(CLCSurfaceByteArray(noModulus.data(), noModulus.size())));
    EXPECT_EQ(key.getExponent(), nullptr);
    EXPECT_EQ(key.getModulus(), nullptr);
}

}  // namespace
