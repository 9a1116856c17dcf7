#include "SigningExchange.h"

#include <array>
#include <cctype>

#include "TreeMapUtility.h"
#include "platform/Text.h"

namespace torvane {

using platform::Value;
using Dictionary = Value::Dictionary;

namespace {

std::int64_t integerOf(const Dictionary& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? 0 : it->second.integerValue();
}

bool isHex(std::string_view s) {
    if (s.empty() || s.size() % 2 != 0) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

bool dairiSendFlg(const Dictionary& sendData) { return integerOf(sendData, "DairiSendFlg") == 1; }

Value digestRequestList(const std::string& documentBase64) {
    return Value(Value::Array{"CLJCC02", documentBase64, "CLJCC03", "TRANSFORM_C14N_OMIT_COMMENTS", "CLJCC10",
                              "SignedHash", "CLJCC13", "CLJCC14", "CLJCC19", "SHA-256"});
}

Value signatureRequestList(const platform::Bytes& sinkokuData, const platform::Bytes& signature,
                           const platform::Bytes& certificate, const platform::Bytes& digestSHA2) {
    return Value(Value::Array{"CLJCC02", platform::text::base64Encode(sinkokuData),
                              "CLJCC03", "TRANSFORM_C14N_OMIT_COMMENTS",
                              "CLJCC04", Value(signature),
                              "CLJCC06", "DATA",
                              "CLJCC07", Value(certificate),
                              "CLJCC10", "SignTag",
                              "CLJCC13", "CLJCC14",
                              "CLJCC17", Value(digestSHA2),
                              "CLJCC19", "SHA-256",
                              "CLJCC20", "1"});
}

std::int64_t signatureRequestUrlNumber(const Dictionary& sendData, bool dairiCountFlg) {
    const auto appProcessing = integerOf(sendData, "AppProcessing");
    if (appProcessing == 20 && integerOf(sendData, "TransmissionType") == 1) return 4;
    if (appProcessing == 20 || appProcessing == 30) return 8;
    if (dairiSendFlg(sendData)) return dairiCountFlg ? 6 : 5;
    return 2;
}

std::int32_t shomeiType(const Dictionary& sendData) {
    return integerOf(sendData, "AppProcessing") == 20 && integerOf(sendData, "TransmissionType") == 1 ? 2 : 1;
}

RetryScreen cardScreen(const Dictionary& sendData) {
    return shomeiType(sendData) == 2 ? RetryScreen::UserCertLogin : RetryScreen::SignedCertLogin;
}

std::optional<std::string> replyText(const Dictionary& reply, const std::string& key) {
    auto it = reply.find(key);
    if (it == reply.end() || it->second.isNull()) return std::nullopt;
    return it->second.stringValue();
}

std::int32_t signingServerErrorKinou(const Dictionary& reply) {
    const auto code = replyText(reply, "CLJCC11");
    if (code == "HJS0445E") return 2;
    if (code == "HJS0447E") return 1;
    return 3;
}

std::optional<DigestReply> readDigestReply(const Dictionary& reply) {
    const auto document = replyText(reply, "CLJCC02");
    const auto digest = replyText(reply, "CLJCC17");
    const auto signedInfo = replyText(reply, "CLJCC18");
    if (!document || document->empty() || !digest || !isHex(*digest) || !signedInfo || signedInfo->size() != 64 ||
        !isHex(*signedInfo))
        return std::nullopt;
    return DigestReply{*document, TreeMapUtility::NSStringToNSData(*digest),
                       TreeMapUtility::NSStringToNSData(*signedInfo)};
}

std::optional<CardLoginError> cardLoginError(std::string_view errorCode) {
    static const std::array<std::array<const char*, 3>, 8> table = {{{"ERR001", "E0031", "601"},
                                                                     {"ERR002", "E0032", "602"},
                                                                     {"ERR003", "E0033", "603"},
                                                                     {"ERR011", "E0034", "604"},
                                                                     {"ERR012", "E0035", "605"},
                                                                     {"ERR013", "E0036", "606"},
                                                                     {"ERR014", "E0037", "607"},
                                                                     {"ERR015", "E0038", "608"}}};
    const auto code = platform::text::utf16Substring(errorCode, 0, 6);
    if (!code || platform::text::utf16Length(*code) != 6) return std::nullopt;
    for (const auto& row : table)
        if (*code == row[0]) return CardLoginError{row[1], row[2]};
    return std::nullopt;
}

std::string cardLoginErrorText(const std::string& message, std::int64_t processName, const std::string& subCode) {
    return message + "\n（TA-EM41" + std::to_string(processName) + subCode + "）";
}

}  // namespace torvane
