#pragma once
// Reads the card-face data of the IC card over PC/SC: the application's version, the PIN check,
// the card's keys with their certificate chain, the personal number and the four pieces of
// information, and an internal authentication that proves the card holds its private key.
// One object serves one reading.

#include <winscard.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CLCLibrary.h"
#include "CLCSurfaceByteArray.h"
#include "CLCSurfaceInfoException.h"
#include "CLCSurfaceRecords.h"

namespace NORVO_LIB_NS {

// SELECT of the card-face application by its name.
extern const unsigned char command_select_file_AP[15];
// VERIFY header with the PIN's reference.
extern const unsigned char command_verify_pin[4];
// Header of the internal authentication (the fifth byte is not sent).
extern const unsigned char command_compute_signature[5];
// DigestInfo prefix of SHA-256.
extern const unsigned char byHashAlgorithm[19];

// Message codes of the reading.
inline constexpr const char* kSurfaceErrorUnexpected = "HE19999E";

class CLCSurfaceInfo {
public:
    enum Command : int {
        SELECT_FILE = 0,
        READ_AP_BASIC_INFO = 1,
        VERIFY_PIN = 2,
        READ_INTERNAL_AUTH_PUBLIC_KEY = 3,
        READ_SIGN_VERIFY_PUBLIC_KEY_CERT = 4,
        READ_PERSONAL_NUMBER = 5,
        READ_BASIC_4_INFO = 6,
        COMPUTE_DIGITAL_SIG = 7,
    };

    // Name of the issuers' key file, taken from the settings folders or the library's resources.
    static constexpr const char* kSWDataFileName = "Encrypt_JKY6000033.bin";
    // Property list holding the key file's password ("SWDataPassword"), a secret setting over the
    // resource of that name.
    static constexpr const char* kSettingsName = "CLCSurfaceInfo";
    static constexpr std::size_t kMaxPinLength = 255;
    // The highest offset a READ BINARY can name without setting the short-identifier bit of P1.
    static constexpr std::size_t kMaxReadOffset = 0x7FFF;

    CLCSurfaceInfo();
    CLCSurfaceInfo(const CLCSurfaceInfo&) = delete;
    CLCSurfaceInfo& operator=(const CLCSurfaceInfo&) = delete;
    virtual ~CLCSurfaceInfo();

    // The whole reading. True on success; on failure `errCode` and `errDetail` are filled and a
    // CLCSurfaceInfoException is raised.
    bool LoadInfomation(const std::string& pin, std::string& errCode, std::string& errDetail);

    // Card commands. PC/SC codes are given as their 32-bit values (0x8010xxxx).
    int32_t ConnectCard(SCARDCONTEXT* context, SCARDHANDLE* card);
    int64_t CommandSend(int command, SCARDHANDLE card, unsigned char status[2], const CLCSurfaceByteArray* data);
    int32_t command_readBinary(uint8_t p1, uint8_t p2, SCARDHANDLE card, unsigned char status[2],
                               CLCSurfaceByteArray& out);
    // Disconnects the card (when connected) and releases the context (when established).
    int32_t DisconnectCard(SCARDCONTEXT context, SCARDHANDLE card);

    // Analysis of one file's data (status word removed); 1, or CLCSurfaceInfoException.
    int AnalyzeAPBasicInfo(const unsigned char* data, std::size_t size);
    int AnalyzeInternalAuthPublicKey(const unsigned char* data, std::size_t size);
    int AnalyzePublicKeyCert(const unsigned char* data, std::size_t size);
    int AnalyzePersonalNumber(const unsigned char* data, std::size_t size);
    int Analyze4Infomation(const unsigned char* data, std::size_t size);

    // 1 when a record of the issuers' key file has `keyId` and filled `key`; -1 without such a
    // record; -2 without arguments or when the file or its password cannot be read.
    int FindPublicKeyForCertVerify(const CLCSurfaceByteArray* keyId, CLCSurfacePublicKey* key);
    static bool VerifySign(const CLCSurfaceByteArray& expected, const CLCSurfaceByteArray& sign,
                           const CLCSurfacePublicKey* key);
    static bool DecryptRSA_PublicKey(const CLCSurfaceByteArray& sign, const CLCSurfacePublicKey& key,
                                     CLCSurfaceByteArray& out);
    // AES-256-CBC with the key SHA-256(password) and the first 16 bytes as the IV; every block
    // but the last is decrypted (the last holds the padding).
    static bool AESDecrypt(const std::string& password, const CLCSurfaceByteArray& cipher, CLCSurfaceByteArray& plain,
                           std::string& reason);
    static bool getIV(const CLCSurfaceByteArray& data, CLCSurfaceByteArray& iv, CLCSurfaceByteArray& cipher);
    // Every stretch ended by a carriage return, in order; text after the last one is dropped.
    static std::vector<std::string> SpritSWRecord(const CLCSurfaceByteArray& plain);
    std::unique_ptr<CLCSurfaceByteArray> LoadResouceData() const;

    // Where the issuers' key file and its password come from (the resources when not set).
    void setSWData(std::string path, std::string password);

    // Values of a successful reading; each raises "HE19999E" when its record is absent.
    uint8_t getAPVersion() const;
    std::vector<unsigned char> getName() const;
    std::vector<unsigned char> getAddress() const;
    std::vector<unsigned char> getDateOfBirth() const;
    std::vector<unsigned char> getGender() const;
    std::vector<unsigned char> getPersonalNumber() const;

    const CLCSurfaceAPBasicInfomation* apBasicInfo() const { return m_apBasicInfo.get(); }
    const CLCSurfacePublicKeyCert* publicKeyCert() const { return m_publicKeyCert.get(); }
    const CLCSurfaceInternalAuth* internalAuth() const { return m_internalAuth.get(); }
    const CLCSurfaceBasic4Infomation* basic4Info() const { return m_basic4Info.get(); }
    const CLCSurfaceByteArray& internalAuthAnswer() const { return m_internalAuthAnswer; }
    const CLCSurfacePersonalNumber* personalNumber() const { return m_personalNumber.get(); }

private:
    int64_t transmit(SCARDHANDLE card, const std::vector<unsigned char>& command, std::vector<unsigned char>& answer);
    std::string swDataPassword() const;

    std::unique_ptr<CLCSurfaceAPBasicInfomation> m_apBasicInfo;
    std::unique_ptr<CLCSurfacePublicKeyCert> m_publicKeyCert;
    std::unique_ptr<CLCSurfaceInternalAuth> m_internalAuth;
    std::unique_ptr<CLCSurfaceBasic4Infomation> m_basic4Info;
    CLCSurfaceByteArray m_internalAuthAnswer;
    std::unique_ptr<CLCSurfacePersonalNumber> m_personalNumber;

    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
    bool m_hasContext = false;
    bool m_hasCard = false;
    DWORD m_protocol = SCARD_PROTOCOL_T1;

    std::string m_swDataPath;
    std::string m_swDataPassword;
    bool m_swDataSet = false;
};

}  // namespace NORVO_LIB_NS
