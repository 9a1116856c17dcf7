/*
 * Walks a DER certificate with three small helpers. ASN1_length reads length octets, ASN1_next_
 * steps into or over one element, and ASN1_skip_ steps over a whole element, including indefinite
 * lengths. Each helper checks against `end` through readHeader before it dereferences content.
 * GetPubKeyFromCert trims `end` to the Certificate SEQUENCE and steps to subjectPublicKeyInfo. It
 * then checks the RSAPublicKey INTEGER headers and writes its outputs only when every step has
 * passed.
 */
#include "GetPubKeyFromCert.h"

#include <limits>

namespace torvane {

namespace {

constexpr std::int64_t kMaxLength = std::numeric_limits<std::int32_t>::max();

// Tag, length octets and content of the element at `p` fit before `end`; writes the length and count.
bool readHeader(const std::uint8_t* p, const std::uint8_t* end, std::int32_t& length, std::int32_t& count) {
    if (p >= end) return false;
    length = ASN1_length(p + 1, end, &count);
    if (length < 0) return false;
    const std::uint8_t* content = p + 1 + count;
    return length <= end - content;
}

}  // namespace

std::int32_t ASN1_length(const std::uint8_t* p, const std::uint8_t* end, std::int32_t* count) {
    if (p >= end) return -1;
    std::int32_t c = 1;
    std::int64_t length = 0;
    // Long form: the low 7 bits count the length octets that follow. For example, 0x82 0x01 0x0A
    // gives n = 2, length 0x010A = 266 and count 3. The short form 0x05 gives length 5 and count
    // 1.
    if (*p & 0x80) {
        int n = *p & 0x7F;
        if (n > 4 || n > end - p - 1) return -1;
        for (int i = 1; i <= n; ++i) {
            length = length * 256 + p[i];
            ++c;
        }
        if (length > kMaxLength) return -1;
    } else {
        length = *p & 0x7F;
    }
    if (count) *count = c;
    return static_cast<std::int32_t>(length);
}

const std::uint8_t* ASN1_next_(const std::uint8_t* p, const std::uint8_t* end, std::int32_t* size) {
    std::int32_t length = 0, count = 0;
    if (!readHeader(p, end, length, count)) return nullptr;
    const std::uint8_t* content = p + 1 + count;
    // Constructed bit set: the result is the first child, and size covers only the tag and length
    // octets.
    if (*p & 0x20) {
        if (size) *size = count + 1;
        return content;
    }
    if (size) *size = length + count + 1;
    return content + length;
}

const std::uint8_t* ASN1_skip_(const std::uint8_t* p, const std::uint8_t* end, std::int32_t* size) {
    if (p >= end || asn1_check_tag(*p) != 0) return nullptr;
    std::int32_t length = 0, count = 0;
    if (!readHeader(p, end, length, count)) return nullptr;
    std::int64_t total = std::int64_t(length) + count + 1;
    const std::uint8_t* q = p + total;
    // For a definite length, `q` is already past the element. With 0x80, length is 0, so `q` is `p
    // + 2`, at the first child.
    if (p[1] != 0x80) {
        if (size) *size = static_cast<std::int32_t>(total);
        return q;
    }
    // Indefinite length: walk to the end-of-contents of this element.
    std::int64_t sum = 0;
    std::int64_t depth = 0;
    while (q < end) {
        // A zero octet is read as end-of-contents and spans two octets. Nested indefinite elements
        // raise `depth`, so only the end that matches this element returns. For example, 30 80 02
        // 01 05 00 00 has sum 3 + 2 and total 2 + 5 = 7.
        if (*q == 0) {
            if (end - q < 2) return nullptr;
            q += 2;
            sum += 2;
            if (depth == 0) {
                total += sum;
                if (total > kMaxLength) return nullptr;
                if (size) *size = static_cast<std::int32_t>(total);
                return q;
            }
            --depth;
            continue;
        }
        if (asn1_check_tag(*q) != 0) return nullptr;
        std::int32_t innerLength = 0, innerCount = 0;
        if (!readHeader(q, end, innerLength, innerCount)) return nullptr;
        // The header of a nested indefinite element is only 2 octets, so `q` moves into its
        // children, and they are walked by this same loop.
        if (q[1] == 0x80) ++depth;
        std::int64_t step = std::int64_t(innerLength) + innerCount + 1;
        sum += step;
        q += step;
    }
    return nullptr;
}

int asn1_check_tag(std::uint8_t tag) {
    const int number = tag & 0x1F;
    const bool constructed = tag & 0x20;
    switch (tag & 0xC0) {
        case 0x00:
            // Universal class: a primitive tag of any number, or a constructed tag only for
            // SEQUENCE (16), SET (17) or OCTET STRING (4). Context-specific tags up to number 23
            // pass in either form. Application and private classes are refused.
            return (!constructed || number == 16 || number == 17 || number == 4) ? 0 : -1;
        case 0x80:
            return number <= 23 ? 0 : -1;
        default:
            return -1;
    }
}

int GetPubKeyFromCert(const std::uint8_t* certificate, std::size_t length, const std::uint8_t** modulus,
                      std::int32_t* modulusLength, const std::uint8_t** exponent, std::int32_t* exponentLength) {
    // The length is capped at the int32 maximum, so every offset below fits the int32 sizes the
    // helpers return.
    if (!certificate || length == 0 || length > static_cast<std::size_t>(kMaxLength)) return -1;
    const std::uint8_t* end = certificate + length;
    if (certificate[0] != 0x30) return -1;

    // Nothing after the Certificate SEQUENCE belongs to it.
    std::int32_t l = 0, c = 0;
    if (!readHeader(certificate, end, l, c)) return -1;
    if (certificate[1] != 0x80) end = certificate + 1 + c + l;

    const std::uint8_t* p = ASN1_next_(certificate, end);  // TBSCertificate
    if (p) p = ASN1_next_(p, end);                          // version
    // version, serialNumber, signature, issuer, validity, subject
    for (int i = 0; i < 6 && p; ++i) p = ASN1_skip_(p, end);
    if (p) p = ASN1_next_(p, end);  // into subjectPublicKeyInfo
    if (p) p = ASN1_skip_(p, end);  // over its algorithm
    if (!p) return -1;

    // subjectPublicKey BIT STRING: the unused-bits octet, then the RSAPublicKey SEQUENCE.
    if (!readHeader(p, end, l, c) || l < 1) return -1;
    const std::uint8_t* key = p + 1 + c;
    if (*key == 0) ++key;

    if (!readHeader(key, end, l, c)) return -1;
    const std::uint8_t* n = key + 1 + c;
    // The modulus must be the first child and an INTEGER (tag 0x02).
    if (n >= end || *n != 0x02) return -1;

    std::int32_t nLength = 0;
    if (!readHeader(n, end, nLength, c) || nLength < 1) return -1;
    const std::uint8_t* nStart = n + 1 + c;
    // Drops the sign octet that DER puts before a modulus whose top bit is set. For example, a
    // 257-octet INTEGER gives 256 modulus octets.
    if (*nStart == 0) {
        ++nStart;
        --nLength;
    }
    if (nLength < 1) return -1;

    // The INTEGER is primitive, so ASN1_next_ steps over it to the exponent.
    const std::uint8_t* e = ASN1_next_(n, end);
    if (!e || e >= end || *e != 0x02) return -1;
    std::int32_t eLength = 0;
    if (!readHeader(e, end, eLength, c) || eLength < 1) return -1;

    *modulus = nStart;
    *modulusLength = nLength;
    *exponent = e + 1 + c;
    *exponentLength = eLength;
    return 0;
}

}  // namespace torvane
