#pragma once
// The RSA public key of a DER-encoded X.509 version 3 certificate, read without a general ASN.1
// library. Every function takes the end of the bytes it may read and never reads at or past it;
// results point into the certificate's own bytes.

#include <cstddef>
#include <cstdint>

namespace torvane {

// Length octets at `p`: the content length, with the number of length octets in `count`.
// -1 when the octets run past `end` or the length does not fit 31 bits.
// The indefinite form (0x80) gives length 0 and count 1.
std::int32_t ASN1_length(const std::uint8_t* p, const std::uint8_t* end, std::int32_t* count);

// Steps into a constructed element (its first child) or over a primitive one (the next element).
// `size` gets the tag and length octets (constructed) or the whole element (primitive).
// nullptr when the element does not fit before `end`.
const std::uint8_t* ASN1_next_(const std::uint8_t* p, const std::uint8_t* end, std::int32_t* size = nullptr);

// Steps over a whole element, following indefinite lengths to their end-of-contents.
// nullptr when a tag is refused or the element does not fit before `end`.
const std::uint8_t* ASN1_skip_(const std::uint8_t* p, const std::uint8_t* end, std::int32_t* size = nullptr);

// 0 when the tag may appear in a certificate walk, -1 otherwise.
int asn1_check_tag(std::uint8_t tag);

// The modulus (without its sign octet) and the exponent of the certificate's RSA key.
// 0 on success; -1 leaves the outputs untouched.
int GetPubKeyFromCert(const std::uint8_t* certificate, std::size_t length, const std::uint8_t** modulus,
                      std::int32_t* modulusLength, const std::uint8_t** exponent, std::int32_t* exponentLength);

}  // namespace torvane
