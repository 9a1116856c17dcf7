#include "CLCSurfaceRecords.h"

#include <algorithm>
#include <new>

#include "CLCTlvBox.h"

namespace NORVO_LIB_NS {

namespace {

// A new array with a copy of the bytes replaces `field`; with `zeroForEmpty`, an empty value is
// stored as one zero byte.
bool replace(ByteField& field, const unsigned char* bytes, std::size_t length, bool zeroForEmpty = false) {
    try {
        auto array = std::make_unique<CLCSurfaceByteArray>();
        static const unsigned char zero = 0;
        bool ok = (zeroForEmpty && length == 0) ? array->Memcpy(&zero, 1) : array->Memcpy(bytes, length);
        if (!ok) return false;
        field = std::move(array);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool replaceKey(std::unique_ptr<CLCSurfacePublicKey>& key, const unsigned char* exponent, std::size_t exponentLength,
                const unsigned char* modulus, std::size_t modulusLength) {
    try {
        auto made = std::make_unique<CLCSurfacePublicKey>();
        if (!made->setKeyData(exponent, exponentLength, modulus, modulusLength)) return false;
        key = std::move(made);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

CLCSurfaceAPBasicInfomation::~CLCSurfaceAPBasicInfomation() = default;

bool CLCSurfaceAPBasicInfomation::setCertVerifyForPublicKey(const unsigned char* bytes, std::size_t length) {
    if (length > kKeyIdSize || (!bytes && length > 0)) return false;
    m_keyId.fill(0);
    std::copy(bytes, bytes + length, m_keyId.begin());
    return true;
}

void CLCSurfaceAPBasicInfomation::getCertVerifyForPublicKey(unsigned char out[kKeyIdSize]) const {
    std::copy(m_keyId.begin(), m_keyId.end(), out);
}

CLCSurfacePersonalNumber::~CLCSurfacePersonalNumber() = default;

bool CLCSurfacePersonalNumber::setPersonalNumber(const unsigned char* bytes, std::size_t length) {
    return replace(m_number, bytes, length, true);
}

bool CLCSurfacePersonalNumber::setPersonalNumberHash(const unsigned char* bytes, std::size_t length) {
    return replace(m_hash, bytes, length, true);
}

CLCSurfaceBasic4Infomation::~CLCSurfaceBasic4Infomation() = default;

bool CLCSurfaceBasic4Infomation::setName(const unsigned char* bytes, std::size_t length) {
    return replace(m_name, bytes, length, true);
}
bool CLCSurfaceBasic4Infomation::setAddress(const unsigned char* bytes, std::size_t length) {
    return replace(m_address, bytes, length, true);
}
bool CLCSurfaceBasic4Infomation::setDateOfBirth(const unsigned char* bytes, std::size_t length) {
    return replace(m_dateOfBirth, bytes, length, true);
}
bool CLCSurfaceBasic4Infomation::setGender(const unsigned char* bytes, std::size_t length) {
    return replace(m_gender, bytes, length, true);
}
bool CLCSurfaceBasic4Infomation::setInfoHash(const unsigned char* bytes, std::size_t length) {
    return replace(m_hash, bytes, length, true);
}

CLCSurfacePublicKey::~CLCSurfacePublicKey() = default;

bool CLCSurfacePublicKey::setKeyData(const unsigned char* exponent, std::size_t exponentLength,
                                     const unsigned char* modulus, std::size_t modulusLength) {
    m_exponent.reset();
    m_modulus.reset();
    if (!replace(m_exponent, exponent, exponentLength) || !replace(m_modulus, modulus, modulusLength)) {
        m_exponent.reset();
        m_modulus.reset();
        return false;
    }
    return true;
}

bool CLCSurfacePublicKey::setKeyDataWithPublicKeyMainData(const CLCSurfaceByteArray& data) {
    if (data.getSize() < 8) return false;
    CLCTlvBox box;
    CLCSurfaceByteArray exponent;
    CLCSurfaceByteArray modulus;
    if (!box.ParseKey(data.getValue() + 6, data.getSize() - 6) || !box.GetBytesValue(0x90, exponent) ||
        !box.GetBytesValue(0x91, modulus)) {
        m_exponent.reset();
        m_modulus.reset();
        return false;
    }
    return setKeyData(exponent.getValue(), exponent.getSize(), modulus.getValue(), modulus.getSize());
}

CLCSurfacePublicKeyCert::~CLCSurfacePublicKeyCert() = default;

bool CLCSurfacePublicKeyCert::setKeyID(const unsigned char* prover, std::size_t proverLength,
                                       const unsigned char* certified, std::size_t certifiedLength) {
    return replace(m_prover, prover, proverLength) && replace(m_certified, certified, certifiedLength);
}
bool CLCSurfacePublicKeyCert::setKeyData(const unsigned char* exponent, std::size_t exponentLength,
                                         const unsigned char* modulus, std::size_t modulusLength) {
    return replaceKey(m_key, exponent, exponentLength, modulus, modulusLength);
}
bool CLCSurfacePublicKeyCert::setSignData(const unsigned char* bytes, std::size_t length) {
    return replace(m_sign, bytes, length);
}
bool CLCSurfacePublicKeyCert::setHashBData(const unsigned char* bytes, std::size_t length) {
    return replace(m_hash, bytes, length);
}

CLCSurfaceInternalAuth::~CLCSurfaceInternalAuth() = default;

bool CLCSurfaceInternalAuth::setKeyData(const unsigned char* exponent, std::size_t exponentLength,
                                        const unsigned char* modulus, std::size_t modulusLength) {
    return replaceKey(m_key, exponent, exponentLength, modulus, modulusLength);
}
bool CLCSurfaceInternalAuth::setSignData(const unsigned char* bytes, std::size_t length) {
    return replace(m_sign, bytes, length);
}
bool CLCSurfaceInternalAuth::setHashCData(const unsigned char* bytes, std::size_t length) {
    return replace(m_hash, bytes, length);
}

}  // namespace NORVO_LIB_NS
