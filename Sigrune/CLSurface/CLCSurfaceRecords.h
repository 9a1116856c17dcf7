#pragma once
// The records read from the card-face application's files. Each byte field is owned by its
// record; a setter replaces it, a getter returns it (null while it was never set).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "CLCLibrary.h"
#include "CLCSurfaceByteArray.h"

namespace NORVO_LIB_NS {

using ByteField = std::unique_ptr<CLCSurfaceByteArray>;

class CLCSurfaceAPBasicInfomation {
public:
    static constexpr std::size_t kKeyIdSize = 16;

    virtual ~CLCSurfaceAPBasicInfomation();
    bool setAPVersion(uint8_t v) { m_apVersion = v; return true; }
    bool setExtendLCLEType(uint8_t v) { m_extendLcLeType = v; return true; }
    bool setVendorCategory(uint8_t v) { m_vendorCategory = v; return true; }
    bool setVendorReserved(uint8_t v) { m_vendorReserved = v; return true; }
    // Up to 16 bytes, the rest zero; false (nothing changed) for more.
    bool setCertVerifyForPublicKey(const unsigned char* bytes, std::size_t length);

    uint8_t getAPVersion() const { return m_apVersion; }
    uint8_t getExtendLCLEType() const { return m_extendLcLeType; }
    uint8_t getVendorCategory() const { return m_vendorCategory; }
    uint8_t getVendorReserved() const { return m_vendorReserved; }
    void getCertVerifyForPublicKey(unsigned char out[kKeyIdSize]) const;

private:
    uint8_t m_apVersion = 0xFF;
    uint8_t m_extendLcLeType = 0xFF;
    uint8_t m_vendorCategory = 0xFF;
    uint8_t m_vendorReserved = 0xFF;
    std::array<unsigned char, kKeyIdSize> m_keyId{};
};

class CLCSurfacePersonalNumber {
public:
    virtual ~CLCSurfacePersonalNumber();
    bool setPersonalNumber(const unsigned char* bytes, std::size_t length);
    bool setPersonalNumberHash(const unsigned char* bytes, std::size_t length);
    const CLCSurfaceByteArray* getPersonalNumber() const { return m_number.get(); }
    const CLCSurfaceByteArray* getPersonalNumberHash() const { return m_hash.get(); }

private:
    ByteField m_number;
    ByteField m_hash;
};

class CLCSurfaceBasic4Infomation {
public:
    virtual ~CLCSurfaceBasic4Infomation();
    bool setName(const unsigned char* bytes, std::size_t length);
    bool setAddress(const unsigned char* bytes, std::size_t length);
    bool setDateOfBirth(const unsigned char* bytes, std::size_t length);
    bool setGender(const unsigned char* bytes, std::size_t length);
    bool setInfoHash(const unsigned char* bytes, std::size_t length);
    const CLCSurfaceByteArray* getName() const { return m_name.get(); }
    const CLCSurfaceByteArray* getAddress() const { return m_address.get(); }
    const CLCSurfaceByteArray* getDateOfBirth() const { return m_dateOfBirth.get(); }
    const CLCSurfaceByteArray* getGender() const { return m_gender.get(); }
    const CLCSurfaceByteArray* getInfoHash() const { return m_hash.get(); }

private:
    ByteField m_name;
    ByteField m_address;
    ByteField m_dateOfBirth;
    ByteField m_gender;
    ByteField m_hash;
};

class CLCSurfacePublicKey {
public:
    virtual ~CLCSurfacePublicKey();
    // Both fields are replaced; when either cannot be made both end empty.
    bool setKeyData(const unsigned char* exponent, std::size_t exponentLength, const unsigned char* modulus,
                    std::size_t modulusLength);
    // Key data of the issuers' key file: 6 leading bytes, then elements 90 (exponent) and 91
    // (modulus) with one-byte tags.
    bool setKeyDataWithPublicKeyMainData(const CLCSurfaceByteArray& data);
    const CLCSurfaceByteArray* getExponent() const { return m_exponent.get(); }
    const CLCSurfaceByteArray* getModulus() const { return m_modulus.get(); }

private:
    ByteField m_exponent;
    ByteField m_modulus;
};

class CLCSurfacePublicKeyCert {
public:
    virtual ~CLCSurfacePublicKeyCert();
    bool setKeyID(const unsigned char* prover, std::size_t proverLength, const unsigned char* certified,
                  std::size_t certifiedLength);
    bool setKeyData(const unsigned char* exponent, std::size_t exponentLength, const unsigned char* modulus,
                    std::size_t modulusLength);
    bool setSignData(const unsigned char* bytes, std::size_t length);
    bool setHashBData(const unsigned char* bytes, std::size_t length);
    const CLCSurfaceByteArray* getProverKeyID() const { return m_prover.get(); }
    const CLCSurfaceByteArray* getCertifiedPersonKeyID() const { return m_certified.get(); }
    const CLCSurfacePublicKey* getPublicKey() const { return m_key.get(); }
    const CLCSurfaceByteArray* getSignData() const { return m_sign.get(); }
    const CLCSurfaceByteArray* getHashB() const { return m_hash.get(); }

private:
    ByteField m_prover;
    ByteField m_certified;
    std::unique_ptr<CLCSurfacePublicKey> m_key;
    ByteField m_sign;
    ByteField m_hash;
};

class CLCSurfaceInternalAuth {
public:
    virtual ~CLCSurfaceInternalAuth();
    bool setKeyData(const unsigned char* exponent, std::size_t exponentLength, const unsigned char* modulus,
                    std::size_t modulusLength);
    bool setSignData(const unsigned char* bytes, std::size_t length);
    bool setHashCData(const unsigned char* bytes, std::size_t length);
    const CLCSurfacePublicKey* getPublicKey() const { return m_key.get(); }
    const CLCSurfaceByteArray* getSignData() const { return m_sign.get(); }
    const CLCSurfaceByteArray* getHashC() const { return m_hash.get(); }

private:
    std::unique_ptr<CLCSurfacePublicKey> m_key;
    ByteField m_sign;
    ByteField m_hash;
};

}  // namespace NORVO_LIB_NS
