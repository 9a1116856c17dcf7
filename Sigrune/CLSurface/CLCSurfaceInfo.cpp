#include "CLCSurfaceInfo.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CLCDebugDump.h"
#include "CLCMacOSNative.h"
#include "CLCSurfaceInfoInternal.h"
#include "CLCTlvBox.h"
#include "CLCLoadResource.h"
#include "platform/Log.h"

namespace NORVO_LIB_NS {

const unsigned char command_select_file_AP[15] = {0x00, 0xA4, 0x04, 0x0C, 0x0A, 0xD3, 0x92, 0x10,
                                                  0x00, 0x31, 0x00, 0x01, 0x01, 0x04, 0x08};
const unsigned char command_verify_pin[4] = {0x00, 0x20, 0x00, 0x91};
const unsigned char command_compute_signature[5] = {0x80, 0x2A, 0x00, 0x00, 0x00};
const unsigned char byHashAlgorithm[19] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

CLCSurfaceInfoException::~CLCSurfaceInfoException() = default;

namespace surface {

std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

std::string swText(const unsigned char sw[2]) { return hex2(sw[0]) + ":" + hex2(sw[1]); }

}  // namespace surface

namespace {

using surface::swText;

// Outer header of a card file: a two-byte tag, then one length byte or 0x82 and two bytes.
struct Frame {
    std::size_t header = 3;
    std::size_t length = 0;
};

// The frame of `data`; false when the header or the value it announces reaches past the end.
bool frameOf(const unsigned char* data, std::size_t size, Frame& frame) {
    if (size < 3) return false;
    if (data[2] == 0x82) {
        if (size < 5) return false;
        frame.header = 5;
        frame.length = static_cast<std::size_t>(data[3]) << 8 | data[4];
    } else {
        frame.header = 3;
        frame.length = data[2];
    }
    return size - frame.header >= frame.length;
}

// The value of `tag` when it fits `capacity`.
bool lookUp(const CLCTlvBox& box, int32_t tag, std::size_t capacity, CLCSurfaceByteArray& out,
            std::size_t* offset = nullptr) {
    const CLCTlv* element = box.find(tag);
    if (!element || element->GetLength() > capacity) return false;
    if (offset) *offset = element->GetOffset();
    return box.GetBytesValue(tag, out);
}

CLCSurfaceByteArray sha256Expected(const CLCSurfaceByteArray* data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    static const unsigned char none = 0;
    SHA256(data && data->getValue() ? data->getValue() : &none, data ? data->getSize() : 0, digest);
    CLCSurfaceByteArray expected(byHashAlgorithm, sizeof byHashAlgorithm);
    expected.Memcat(digest, sizeof digest);
    return expected;
}

std::vector<unsigned char> copyOut(const CLCSurfaceByteArray* field) {
    if (!field || !field->getValue()) return {};
    return std::vector<unsigned char>(field->getValue(), field->getValue() + field->getSize());
}

bool statusOk(const unsigned char sw[2]) { return sw[0] == 0x90 && sw[1] == 0x00; }

}  // namespace

CLCSurfaceInfo::CLCSurfaceInfo() = default;

CLCSurfaceInfo::~CLCSurfaceInfo() {
    if (m_hasCard || m_hasContext) DisconnectCard(m_context, m_card);
    m_internalAuthAnswer.Clear();
}

void CLCSurfaceInfo::setSWData(std::string path, std::string password) {
    m_swDataPath = std::move(path);
    m_swDataPassword = std::move(password);
    m_swDataSet = true;
}

// ---- analysis of the files ----

int CLCSurfaceInfo::AnalyzeAPBasicInfo(const unsigned char* data, std::size_t size) {
    static const char* method = "CLCSurfaceInfo::AnalyzeAPBasicInfo";
    if (!data || size < 5) SURFACE_FAIL(method, "RESPONSE Size Error()", kSurfaceErrorUnexpected, 0);
    if (data[0] != 0xFF || data[1] != 0x40) SURFACE_FAIL(method, "TAG_ERR ResponseData[0,1]", kSurfaceErrorUnexpected, 0);
    Frame frame;
    if (!frameOf(data, size, frame)) SURFACE_FAIL(method, "RESPONSE Size Error()", kSurfaceErrorUnexpected, 0);
    CLCTlvBox box;
    if (!box.Parse(data + frame.header, frame.length)) SURFACE_FAIL(method, "TLV PARSE ERR. ", kSurfaceErrorUnexpected, 0);

    CLCSurfaceByteArray basic;
    if (!lookUp(box, 0xDF41, 20, basic)) SURFACE_FAIL(method, "TAG ERR [DF41]. ", kSurfaceErrorUnexpected, 0);
    unsigned char four[4] = {0, 0, 0, 0};
    std::memcpy(four, basic.getValue() ? basic.getValue() : four, basic.getSize() < 4 ? basic.getSize() : 4);
    CLCSurfaceByteArray keyId;
    if (!lookUp(box, 0xDF42, 30, keyId)) SURFACE_FAIL(method, "TAG ERR [DF42]. ", kSurfaceErrorUnexpected, 0);

    auto record = std::make_unique<CLCSurfaceAPBasicInfomation>();
    record->setAPVersion(four[0]);
    record->setExtendLCLEType(four[1]);
    record->setVendorCategory(four[2]);
    record->setVendorReserved(four[3]);
    if (!record->setCertVerifyForPublicKey(keyId.getValue(), keyId.getSize()))
        SURFACE_FAIL(method, "TAG ERR [DF42]. ", kSurfaceErrorUnexpected, 0);
    m_apBasicInfo = std::move(record);
    return 1;
}

int CLCSurfaceInfo::AnalyzeInternalAuthPublicKey(const unsigned char* data, std::size_t size) {
    static const char* method = "CLCSurfaceInfo::AnalyzeInternalAuthPublicKey";
    // The signed part: the key element of a 2048-bit key with a 3-byte exponent.
    static const std::size_t kHashCSize = 270;
    if (!data || size < 3) SURFACE_FAIL(method, "RESPONSE Size Error(). ", kSurfaceErrorUnexpected, 0);
    if (data[0] != 0xFF || data[1] != 0x50) SURFACE_FAIL(method, "TAG_ERR ResponseData[0,1]. ", kSurfaceErrorUnexpected, 0);
    Frame frame;
    if (!frameOf(data, size, frame)) SURFACE_FAIL(method, "RESPONSE Size Error(). ", kSurfaceErrorUnexpected, 0);
    CLCTlvBox box;
    if (!box.Parse(data + frame.header, frame.length)) SURFACE_FAIL(method, "TLV PARSE ERR. ", kSurfaceErrorUnexpected, 0);

    CLCSurfaceByteArray keyElement;
    if (!lookUp(box, 0xDF51, 300, keyElement)) SURFACE_FAIL(method, "TAG ERR [DF51]", kSurfaceErrorUnexpected, 0);
    CLCTlvBox keyBox;
    if (!keyElement.getValue() || !keyBox.ParseKey(keyElement.getValue(), keyElement.getSize()))
        SURFACE_FAIL(method, "TLV PARSE ERR. ", kSurfaceErrorUnexpected, 0);
    CLCSurfaceByteArray exponent;
    CLCSurfaceByteArray modulus;
    if (!lookUp(keyBox, 0x90, 10, exponent)) SURFACE_FAIL(method, "TAG ERR [90].", kSurfaceErrorUnexpected, 0);
    if (!lookUp(keyBox, 0x91, 260, modulus)) SURFACE_FAIL(method, "TAG ERR [91].", kSurfaceErrorUnexpected, 0);
    CLCSurfaceByteArray sign;
    if (!lookUp(box, 0xDF52, 300, sign)) SURFACE_FAIL(method, "TAG ERR [DF52].", kSurfaceErrorUnexpected, 0);
    if (frame.length < kHashCSize) SURFACE_FAIL(method, "RESPONSE Size Error(). ", kSurfaceErrorUnexpected, 0);

    auto record = std::make_unique<CLCSurfaceInternalAuth>();
    if (!record->setKeyData(exponent.getValue(), exponent.getSize(), modulus.getValue(), modulus.getSize()) ||
        !record->setSignData(sign.getValue(), sign.getSize()) || !record->setHashCData(data + frame.header, kHashCSize))
        SURFACE_FAIL(method, "Exception.", kSurfaceErrorUnexpected, 0);
    m_internalAuth = std::move(record);
    return 1;
}

int CLCSurfaceInfo::AnalyzePublicKeyCert(const unsigned char* data, std::size_t size) {
    static const char* method = "CLCSurfaceInfo::AnalyzeSignVerifyPublicKeyCert";
    static const std::size_t kKeyIdSize = 16;
    if (!data || size < 3) SURFACE_FAIL(method, "RESPONSE Size Error.", kSurfaceErrorUnexpected, 0);
    if (data[0] != 0x7F || data[1] != 0x21) SURFACE_FAIL(method, "TAG_ERR ResponseData[0,1].", kSurfaceErrorUnexpected, 0);
    Frame frame;
    if (!frameOf(data, size, frame)) SURFACE_FAIL(method, "RESPONSE Size Error.", kSurfaceErrorUnexpected, 0);
    CLCTlvBox box;
    if (!box.Parse(data + frame.header, frame.length)) SURFACE_FAIL(method, "TLV PARSE ERR. ", kSurfaceErrorUnexpected, 0);

    CLCSurfaceByteArray body;
    if (!lookUp(box, 0x5F4E, 350, body) || body.getSize() < 2 * kKeyIdSize)
        SURFACE_FAIL(method, "TAG ERR [5F4e].", kSurfaceErrorUnexpected, 0);
    CLCTlvBox keyBox;
    if (!keyBox.ParseKey(body.getValue() + 2 * kKeyIdSize, body.getSize() - 2 * kKeyIdSize))
        SURFACE_FAIL(method, "TLV PARSE ERR. ", kSurfaceErrorUnexpected, 0);
    CLCSurfaceByteArray exponent;
    CLCSurfaceByteArray modulus;
    if (!lookUp(keyBox, 0x90, 10, exponent)) SURFACE_FAIL(method, "TAG ERR [90].", kSurfaceErrorUnexpected, 0);
    if (!lookUp(keyBox, 0x91, 260, modulus)) SURFACE_FAIL(method, "TAG ERR [91].", kSurfaceErrorUnexpected, 0);
    CLCSurfaceByteArray sign;
    if (!lookUp(box, 0x5F37, 300, sign)) SURFACE_FAIL(method, "TAG ERR [5F37].", kSurfaceErrorUnexpected, 0);

    auto record = std::make_unique<CLCSurfacePublicKeyCert>();
    if (!record->setKeyID(body.getValue(), kKeyIdSize, body.getValue() + kKeyIdSize, kKeyIdSize) ||
        !record->setKeyData(exponent.getValue(), exponent.getSize(), modulus.getValue(), modulus.getSize()) ||
        !record->setSignData(sign.getValue(), sign.getSize()) || !record->setHashBData(body.getValue(), body.getSize()))
        SURFACE_FAIL(method, "Exception.", kSurfaceErrorUnexpected, 0);
    m_publicKeyCert = std::move(record);
    return 1;
}

int CLCSurfaceInfo::AnalyzePersonalNumber(const unsigned char* data, std::size_t size) {
    static const char* method = "CLCSurfaceInfo::AnalyzePersonalNumber";
    static const std::size_t kHeader = 3;
    static const std::size_t kNumberSize = 12;
    if (!data || size < 3) SURFACE_FAIL(method, "RESPONSE Size Error.", kSurfaceErrorUnexpected, 0);
    if (data[0] != 0xFF || data[1] != 0x10) SURFACE_FAIL(method, "TAG ERR [ff10].", kSurfaceErrorUnexpected, 0);
    if (size < kHeader + kNumberSize) SURFACE_FAIL(method, "RESPONSE Size Error.", kSurfaceErrorUnexpected, 0);
    auto record = std::make_unique<CLCSurfacePersonalNumber>();
    if (!record->setPersonalNumber(data + kHeader, kNumberSize) ||
        !record->setPersonalNumberHash(data, kHeader + kNumberSize))
        SURFACE_FAIL(method, "Exception.", kSurfaceErrorUnexpected, 0);
    m_personalNumber = std::move(record);
    return 1;
}

int CLCSurfaceInfo::Analyze4Infomation(const unsigned char* data, std::size_t size) {
    static const char* method = "CLCSurfaceInfo::Analyze4Infomation";
    if (!data || size < 3) SURFACE_FAIL(method, "RESPONSE Size Error Not-FF20-Tlv.", kSurfaceErrorUnexpected, 0);
    if (data[0] != 0xFF || data[1] != 0x20) SURFACE_FAIL(method, "TAG_ERR ResponseData[FF 20].", kSurfaceErrorUnexpected, 0);
    Frame frame;
    if (!frameOf(data, size, frame)) SURFACE_FAIL(method, "RESPONSE Size Error Not-FF20-Tlv.", kSurfaceErrorUnexpected, 0);
    CLCTlvBox box;
    if (!box.Parse(data + frame.header, frame.length)) SURFACE_FAIL(method, "TAG PARSE ERR. ", kSurfaceErrorUnexpected, 0);

    m_basic4Info.reset();
    auto record = std::make_unique<CLCSurfaceBasic4Infomation>();
    CLCSurfaceByteArray value;
    std::size_t nameOffset = 0;
    if (!lookUp(box, 0xDF22, 300, value, &nameOffset) || !record->setName(value.getValue(), value.getSize()))
        SURFACE_FAIL(method, "TAG ERR [DF22].", kSurfaceErrorUnexpected, 0);
    if (!lookUp(box, 0xDF23, 600, value) || !record->setAddress(value.getValue(), value.getSize()))
        SURFACE_FAIL(method, "TAG ERR [DF23].", kSurfaceErrorUnexpected, 0);
    if (!lookUp(box, 0xDF24, 10, value) || !record->setDateOfBirth(value.getValue(), value.getSize()))
        SURFACE_FAIL(method, "TAG ERR [DF24].", kSurfaceErrorUnexpected, 0);
    if (!lookUp(box, 0xDF25, 2, value) || !record->setGender(value.getValue(), value.getSize()))
        SURFACE_FAIL(method, "TAG ERR [DF25].", kSurfaceErrorUnexpected, 0);

    // From the name element up to the position equal to the value's length.
    const std::size_t start = frame.header + nameOffset;
    if (start > frame.length)
        SURFACE_FAIL(method, "RESPONSE Size Error DF22 Tag not found..", kSurfaceErrorUnexpected, 0);
    if (!record->setInfoHash(data + start, frame.length - start))
        SURFACE_FAIL(method, "Exception.", kSurfaceErrorUnexpected, 0);
    m_basic4Info = std::move(record);
    return 1;
}

// ---- the issuers' key file and signatures ----

std::string CLCSurfaceInfo::swDataPassword() const {
    if (m_swDataSet) return m_swDataPassword;
    std::string refusal;
    auto settings = CLCLoadResource::settings().secretPropertyList(kSettingsName, &refusal);
    if (!refusal.empty()) {
        NORVO_LOG(refusal);
        CLCDebugDump::OutputLog(kSurfaceSourceFile, __LINE__, "CLCSurfaceInfo::swDataPassword", refusal.c_str());
    }
    if (!settings || !settings->isDictionary() || !settings->contains("SWDataPassword")) return {};
    const platform::Value& value = (*settings)["SWDataPassword"];
    return value.isString() ? value.string() : std::string();
}

std::unique_ptr<CLCSurfaceByteArray> CLCSurfaceInfo::LoadResouceData() const {
    std::string path = m_swDataPath;
    if (!m_swDataSet) {
        auto found = CLCLoadResource::settings().pathForFile(kSWDataFileName);
        path = found ? found->string() : std::string();
    }
    if (path.empty()) return nullptr;
    unsigned char* buffer = nullptr;
    std::size_t size = 0;
    if (!CLCMacOSNative::readFileByte(path.c_str(), &buffer, &size)) return nullptr;
    auto data = std::make_unique<CLCSurfaceByteArray>();
    bool ok = data->Memcpy(buffer, size);
    std::free(buffer);
    if (!ok) return nullptr;
    return data;
}

bool CLCSurfaceInfo::getIV(const CLCSurfaceByteArray& data, CLCSurfaceByteArray& iv, CLCSurfaceByteArray& cipher) {
    static const std::size_t kIvSize = 16;
    if (data.getSize() < kIvSize) return false;
    return iv.Memcpy(data.getValue(), kIvSize) && cipher.Memcpy(data.getValue() + kIvSize, data.getSize() - kIvSize);
}

bool CLCSurfaceInfo::AESDecrypt(const std::string& password, const CLCSurfaceByteArray& data,
                                CLCSurfaceByteArray& plain, std::string& reason) {
    static const char* kInitFailed = "AES256復号初期化に失敗しました。";
    static const char* kNoMemory = "AES256復号 領域確保に失敗しました。";
    static const char* kDecryptFailed = "AES256復号に失敗しました。";
    plain.Clear();
    CLCSurfaceByteArray iv;
    CLCSurfaceByteArray cipher;
    if (!getIV(data, iv, cipher) || cipher.getSize() > static_cast<std::size_t>(INT_MAX) - 64) {
        reason = kInitFailed;
        return false;
    }
    unsigned char key[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv.getValue()) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
        EVP_CIPHER_CTX_free(ctx);
        reason = kInitFailed;
        return false;
    }
    // Not finalised: the last block, with the padding, stays in the context.
    if (!plain.Alloc(cipher.getSize() + 32)) {
        EVP_CIPHER_CTX_free(ctx);
        reason = kNoMemory;
        return false;
    }
    int written = 0;
    static const unsigned char none = 0;
    ok = EVP_DecryptUpdate(ctx, const_cast<unsigned char*>(plain.getValue()), &written,
                           cipher.getValue() ? cipher.getValue() : &none, static_cast<int>(cipher.getSize())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || written < 0) {
        plain.Clear();
        reason = kDecryptFailed;
        return false;
    }
    CLCSurfaceByteArray out;
    if (!out.Memcpy(plain.getValue(), static_cast<std::size_t>(written))) {
        plain.Clear();
        reason = kNoMemory;
        return false;
    }
    plain = out;
    return true;
}

std::vector<std::string> CLCSurfaceInfo::SpritSWRecord(const CLCSurfaceByteArray& plain) {
    std::vector<std::string> records;
    const char* text = reinterpret_cast<const char*>(plain.getValue());
    std::size_t begin = 0;
    for (std::size_t i = 0; i < plain.getSize(); ++i) {
        if (text[i] == '\r') {
            records.emplace_back(text + begin, i - begin);
            begin = i + 1;
        }
    }
    return records;
}

int CLCSurfaceInfo::FindPublicKeyForCertVerify(const CLCSurfaceByteArray* keyId, CLCSurfacePublicKey* key) {
    static const char* method = "CLCSurfaceInfo::FindPublicKeyForCertVerify";
    static const std::size_t kIdDigits = 32;
    static const std::size_t kKeyStart = 33;
    static const std::size_t kKeyDigits = 542;
    try {
        if (!keyId || !key) return -2;
        std::unique_ptr<CLCSurfaceByteArray> data = LoadResouceData();
        if (!data) return -2;
        std::string password = swDataPassword();
        if (password.empty()) {
            CLCDebugDump::OutputLog(kSurfaceSourceFile, __LINE__, method, "SWデータファイルのパスワードが設定されていません.");
            return -2;
        }
        CLCSurfaceByteArray plain;
        std::string reason;
        bool decrypted = AESDecrypt(password, *data, plain, reason);
        OPENSSL_cleanse(password.data(), password.size());
        if (!decrypted)
            SURFACE_FAIL(method, "SWデータファイルの復号化に失敗しました。\n   【" + reason + "】\n", kSurfaceErrorUnexpected, 0);
        for (const std::string& record : SpritSWRecord(plain)) {
            // A record too short for its key data cannot be used.
            if (record.size() < kKeyStart + kKeyDigits) continue;
            CLCSurfaceByteArray id(reinterpret_cast<const unsigned char*>(record.data()), kIdDigits);
            if (!id.ConvertBytesFromHexString() || !id.IsEqual(*keyId)) continue;
            CLCSurfaceByteArray keyData(reinterpret_cast<const unsigned char*>(record.data()) + kKeyStart, kKeyDigits);
            if (keyData.ConvertBytesFromHexString()) key->setKeyDataWithPublicKeyMainData(keyData);
            return 1;
        }
        return -1;
    } catch (const CLCSurfaceInfoException&) {
        throw;
    } catch (...) {
        SURFACE_FAIL(method, "Exception.", kSurfaceErrorUnexpected, 0);
    }
}

bool CLCSurfaceInfo::DecryptRSA_PublicKey(const CLCSurfaceByteArray& sign, const CLCSurfacePublicKey& key,
                                          CLCSurfaceByteArray& out) {
    const CLCSurfaceByteArray* modulus = key.getModulus();
    const CLCSurfaceByteArray* exponent = key.getExponent();
    if (!modulus || !exponent || !modulus->getValue() || !exponent->getValue() || !sign.getValue()) return false;
    BIGNUM* n = BN_bin2bn(modulus->getValue(), static_cast<int>(modulus->getSize()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent->getValue(), static_cast<int>(exponent->getSize()), nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* make = nullptr;
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* verify = nullptr;
    bool ok = false;
    if (n && e && build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) == 1 && (params = OSSL_PARAM_BLD_to_param(build)) &&
        (make = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) && EVP_PKEY_fromdata_init(make) == 1 &&
        EVP_PKEY_fromdata(make, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1 &&
        (verify = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr)) && EVP_PKEY_verify_recover_init(verify) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING) == 1) {
        std::size_t length = 0;
        if (EVP_PKEY_verify_recover(verify, nullptr, &length, sign.getValue(), sign.getSize()) == 1 &&
            out.Alloc(length)) {
            ok = EVP_PKEY_verify_recover(verify, const_cast<unsigned char*>(out.getValue()), &length, sign.getValue(),
                                         sign.getSize()) == 1;
            if (ok) {
                CLCSurfaceByteArray exact(out.getValue(), length);
                out = exact;
            }
        }
    }
    if (!ok) out.Clear();
    EVP_PKEY_CTX_free(verify);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(make);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(e);
    BN_free(n);
    return ok;
}

bool CLCSurfaceInfo::VerifySign(const CLCSurfaceByteArray& expected, const CLCSurfaceByteArray& sign,
                                const CLCSurfacePublicKey* key) {
    if (!key) return false;
    CLCSurfaceByteArray recovered;
    if (!DecryptRSA_PublicKey(sign, *key, recovered)) return false;
    return recovered.getSize() == expected.getSize() && recovered.IsEqual(expected);
}

// ---- the reading ----

bool CLCSurfaceInfo::LoadInfomation(const std::string& pin, std::string& errCode, std::string& errDetail) {
    static const char* method = "CLCSurfaceInfo::LoadInfomation";
    try {
        unsigned char sw[2] = {0, 0};

        int32_t connected = 0;
        try {
            connected = ConnectCard(&m_context, &m_card);
        } catch (...) {
            SURFACE_FAIL(method, "ICカード接続処理 例外発生.", kSurfaceErrorUnexpected, 0);
        }
        if (connected != 0) {
            const uint32_t code = static_cast<uint32_t>(connected);
            const char* messageCode = kSurfaceErrorUnexpected;
            if (code == 0x8010001DU) {
                messageCode = "HE10001E";
            } else if (code == 0x8010002EU || code == 0x80100009U) {
                messageCode = "HE10002E";
            } else if (code == 0x80100069U || code == 0x8010000CU) {
                messageCode = "HE10003E";
            }
            SURFACE_FAIL(method, "ICカード接続処理.", messageCode, 0);
        }

        if (CommandSend(READ_AP_BASIC_INFO, m_card, sw, nullptr) != 0)
            SURFACE_FAIL(method, "AP基本情報読み出し失敗（CommandSend失敗）.", kSurfaceErrorUnexpected, 0);
        if (!statusOk(sw))
            SURFACE_FAIL(method, "AP基本情報読み出し失敗（Status異常）[SW1:SW2] = [" + swText(sw) + "]. ", "HE10004E", -1);
        if (getAPVersion() != 1)
            SURFACE_FAIL(method,
                         "AP基本情報読み出し失敗（想定外のAP仕様バージョン）[AP仕様バージョン] = [" +
                             surface::hex2(getAPVersion()) + "]. ",
                         "HE10004E", -1);

        {
            CLCSurfaceByteArray pinBytes(reinterpret_cast<const unsigned char*>(pin.data()), pin.size());
            int64_t sent = CommandSend(VERIFY_PIN, m_card, sw, &pinBytes);
            if (pinBytes.getValue()) OPENSSL_cleanse(const_cast<unsigned char*>(pinBytes.getValue()), pinBytes.getSize());
            if (sent != 0) SURFACE_FAIL(method, "暗証番号照合失敗（CommandSend失敗）.", kSurfaceErrorUnexpected, 0);
        }
        if (!statusOk(sw)) {
            const char* messageCode = sw[0] == 0x63 ? "HE10005E" : sw[0] == 0x69 ? "HE10006E" : kSurfaceErrorUnexpected;
            SURFACE_FAIL(method, "暗証番号照合失敗（status異常）[SW1:SW2] = [" + swText(sw) + "]. ", messageCode, 0);
        }

        if (CommandSend(READ_INTERNAL_AUTH_PUBLIC_KEY, m_card, sw, nullptr) != 0)
            SURFACE_FAIL(method, "内部認証用公開鍵読出し失敗（CommandSend失敗）.", kSurfaceErrorUnexpected, 0);
        if (!statusOk(sw))
            SURFACE_FAIL(method, "内部認証用公開鍵読出し失敗（status異常）[SW1:SW2] = [" + swText(sw) + "]. ", "HE10007E",
                         -1);

        if (CommandSend(READ_SIGN_VERIFY_PUBLIC_KEY_CERT, m_card, sw, nullptr) != 0)
            SURFACE_FAIL(method, "署名検証用公開鍵証明書読出し失敗（CommandSend失敗）.", kSurfaceErrorUnexpected, 0);
        if (!statusOk(sw))
            SURFACE_FAIL(method, "署名検証用公開鍵証明書読出し失敗（status異常）[SW1:SW2] = [" + swText(sw) + "]. ",
                         "HE10008E", -1);
        if (!m_publicKeyCert || !m_internalAuth) SURFACE_FAIL(method, "Exception.", kSurfaceErrorUnexpected, 0);

        CLCSurfacePublicKey issuerKey;
        if (FindPublicKeyForCertVerify(m_publicKeyCert->getProverKeyID(), &issuerKey) != 1)
            SURFACE_FAIL(method, "SWデータファイルより対応する証明書検証用公開鍵が取得できませんでした.",
                         kSurfaceErrorUnexpected, 0);
        const CLCSurfaceByteArray none;
        const CLCSurfaceByteArray* certSign = m_publicKeyCert->getSignData();
        if (!VerifySign(sha256Expected(m_publicKeyCert->getHashB()), certSign ? *certSign : none, &issuerKey))
            SURFACE_FAIL(method, "署名検証用公開鍵証明書の検証失敗.", "HE10009E", -1);
        const CLCSurfaceByteArray* keySign = m_internalAuth->getSignData();
        if (!VerifySign(sha256Expected(m_internalAuth->getHashC()), keySign ? *keySign : none,
                        m_publicKeyCert->getPublicKey()))
            SURFACE_FAIL(method, "内部認証用公開鍵の検証失敗.", "HE10010E", -1);

        if (CommandSend(READ_PERSONAL_NUMBER, m_card, sw, nullptr) != 0)
            SURFACE_FAIL(method, "個人番号読み出し失敗（CommandSend失敗）.", kSurfaceErrorUnexpected, 0);
        if (!statusOk(sw))
            SURFACE_FAIL(method, "個人番号読み出し失敗（status異常）[SW1:SW2] = [" + swText(sw) + "]. ", "HE10011E", -1);

        if (CommandSend(READ_BASIC_4_INFO, m_card, sw, nullptr) != 0)
            SURFACE_FAIL(method, "4情報読み出し失敗（CommandSend失敗）.", kSurfaceErrorUnexpected, 0);
        if (!statusOk(sw))
            SURFACE_FAIL(method, "4情報読み出し失敗（status異常）[SW1:SW2] = [" + swText(sw) + "]. ", "HE10011E", -1);

        unsigned char random[32];
        if (RAND_bytes(random, sizeof random) != 1) SURFACE_FAIL(method, "Exception.", kSurfaceErrorUnexpected, 0);
        CLCSurfaceByteArray randomBytes(random, sizeof random);
        CLCSurfaceByteArray challenge = sha256Expected(&randomBytes);

        if (CommandSend(COMPUTE_DIGITAL_SIG, m_card, sw, &challenge) != 0)
            SURFACE_FAIL(method, "内部認証失敗（CommandSend失敗）.", kSurfaceErrorUnexpected, 0);
        if (!statusOk(sw))
            SURFACE_FAIL(method, "内部認証失敗（status異常）[SW1:SW2] = [" + swText(sw) + "]. ", "HE10012E", -1);
        if (!VerifySign(challenge, m_internalAuthAnswer, m_internalAuth->getPublicKey()))
            SURFACE_FAIL(method, "内部認証失敗（コード検証）.", "HE10012E", -1);

        DisconnectCard(m_context, m_card);
        return true;
    } catch (const CLCSurfaceInfoException& e) {
        errCode = e.getErrCode();
        errDetail = e.getErrDetail();
        DisconnectCard(m_context, m_card);
        throw;
    } catch (...) {
        CLCSurfaceInfoException e(method, "Exception.", kSurfaceErrorUnexpected, kSurfaceSourceFile, __LINE__, 0);
        errCode = e.getErrCode();
        errDetail = e.getErrDetail();
        DisconnectCard(m_context, m_card);
        throw e;
    }
}

// ---- values ----

uint8_t CLCSurfaceInfo::getAPVersion() const {
    if (!m_apBasicInfo)
        SURFACE_FAIL("CLCSurfaceInfo::getAPVersion", "AP基本情報の取得に失敗しています.", kSurfaceErrorUnexpected, 0);
    return m_apBasicInfo->getAPVersion();
}

#define SURFACE_BASIC4_GETTER(name)                                                                           \
    std::vector<unsigned char> CLCSurfaceInfo::name() const {                                                 \
        if (!m_basic4Info || !m_basic4Info->name())                                                           \
            SURFACE_FAIL("CLCSurfaceInfo::" #name, "基本4情報の取得に失敗しています.", kSurfaceErrorUnexpected, 0); \
        return copyOut(m_basic4Info->name());                                                                 \
    }

SURFACE_BASIC4_GETTER(getName)
SURFACE_BASIC4_GETTER(getAddress)
SURFACE_BASIC4_GETTER(getDateOfBirth)
SURFACE_BASIC4_GETTER(getGender)

#undef SURFACE_BASIC4_GETTER

std::vector<unsigned char> CLCSurfaceInfo::getPersonalNumber() const {
    if (!m_personalNumber || !m_personalNumber->getPersonalNumber())
        SURFACE_FAIL("CLCSurfaceInfo::getPersonalNumber", "個人番号情報の取得に失敗しています.", kSurfaceErrorUnexpected,
                     0);
    return copyOut(m_personalNumber->getPersonalNumber());
}

}  // namespace NORVO_LIB_NS
