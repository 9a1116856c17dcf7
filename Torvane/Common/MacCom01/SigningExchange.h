#pragma once
// The signing exchange's requests and the reading of the servers' replies, as plain values: what
// the procedure driver sends to the signing server, where, and what a reply asks it to do next.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "StepRecord.h"
#include "platform/Value.h"

namespace torvane {

// Length of the card's signature that a signature request carries (2048-bit keys).
inline constexpr std::size_t kCardSignatureLength = 256;

// True when the request asks for a second signature: "DairiSendFlg" has the integer value 1.
bool dairiSendFlg(const platform::Value::Dictionary& sendData);

// The digest request's list: the document (Base64 text) and the fixed entries.
platform::Value digestRequestList(const std::string& documentBase64);

// The signature request's list of ten entries.
platform::Value signatureRequestList(const platform::Bytes& sinkokuData, const platform::Bytes& signature,
                                     const platform::Bytes& certificate, const platform::Bytes& digestSHA2);

// The running-summary entry the signature request goes to.
std::int64_t signatureRequestUrlNumber(const platform::Value::Dictionary& sendData, bool dairiCountFlg);

// Signing type of the signing-server messages: 2 for a card login inside a send run
// ("AppProcessing" 20, "TransmissionType" 1), else 1; and the card screen that goes with it.
std::int32_t shomeiType(const platform::Value::Dictionary& sendData);
RetryScreen cardScreen(const platform::Value::Dictionary& sendData);

// Kinou number of a signing-server error status, from its "CLJCC11".
std::int32_t signingServerErrorKinou(const platform::Value::Dictionary& reply);

// The digests and the document of a digest reply, when they are usable: "CLJCC02" not empty,
// "CLJCC17" hexadecimal and "CLJCC18" exactly 64 hexadecimal digits.
struct DigestReply {
    std::string document;
    platform::Bytes digestSHA2;
    platform::Bytes signedInfoDigestSHA2;
};
std::optional<DigestReply> readDigestReply(const platform::Value::Dictionary& reply);

// The text of a key of a reply map or JSON object; nullopt when absent.
std::optional<std::string> replyText(const platform::Value::Dictionary& reply, const std::string& key);

// A card-menu login error: the message key and sub-code of its "ErrorCode" (first six characters);
// nullopt for a code the table lacks.
struct CardLoginError {
    std::string messageKey;
    std::string subCode;
};
std::optional<CardLoginError> cardLoginError(std::string_view errorCode);

// The card-login error text: message, line feed and "（TA-EM41<step><sub-code>）".
std::string cardLoginErrorText(const std::string& message, std::int64_t processName, const std::string& subCode);

}  // namespace torvane
