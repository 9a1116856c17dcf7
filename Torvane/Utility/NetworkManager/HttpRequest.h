#pragma once
// The wire forms of the filing-server and signing-server requests, built without sending anything.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace torvane {

// Form fields in the order they are written.
using FormFields = std::vector<std::pair<std::string, std::string>>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

namespace wire {
inline constexpr std::string_view kAccept = "text/*, text/xml";
inline constexpr std::string_view kAcceptLanguage = "ja";
inline constexpr std::string_view kUserAgent = "servlet";
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";
inline constexpr std::string_view kFormContentTypeUtf8 = "application/x-www-form-urlencoded;charset=UTF-8";
inline constexpr std::string_view kBoundary = "---------------------------7d6232113029c";
inline constexpr std::string_view kMultipartContentType =
    "multipart/form-data; boundary=---------------------------7d6232113029c";
inline constexpr std::string_view kUploadFileName = "raisho.xtx";
}  // namespace wire

// One request ready to send.
struct HttpRequest {
    enum class Kind { Form, Upload, Shomei, XmlFetch, RunningSummary };
    Kind kind = Kind::Form;
    std::string method;          // "GET" or "POST"
    std::string url;
    HeaderList headers;          // in the order they are set
    std::optional<std::string> body;  // nullopt: no body at all
};

// Why a request could not be built.
enum class BuildFault { None, ValueNotEncodable, DocumentMissing, DocumentNotBase64, DocumentNotUtf8 };

// Form-value escaping: "¥" becomes "\", every byte outside A-Z a-z 0-9 - . _ ~ is percent-encoded
// (upper-case hex), then "%20" becomes "+". nullopt when the value is not UTF-8.
std::optional<std::string> escapeFormValue(std::string_view value);

// "key=value&key=value" with escaped values; a value that escapes to exactly "HktgInf" is written
// as "oStHktgInf". nullopt when a value cannot be escaped.
std::optional<std::string> formBody(const FormFields& fields);

// The upload body: token part, the retransmission part when `retransmission`, then the document
// part named `documentField` holding `documentBase64` decoded. The document must be strict base64
// of UTF-8 text.
struct UploadBody {
    std::string body;
    BuildFault fault = BuildFault::None;
};
UploadBody uploadBody(std::string_view token, bool retransmission, std::string_view documentField,
                      const std::optional<std::string>& documentBase64);

// The token of a field list ("oStHktgInf"), empty when the field is not there.
std::string formToken(const FormFields& fields);

// Request builders, one per form. A fault leaves `request` unusable and is returned.
struct BuiltRequest {
    HttpRequest request;
    BuildFault fault = BuildFault::None;
};
BuiltRequest buildFormRequest(const std::optional<FormFields>& fields, std::string url, bool charsetUtf8);
BuiltRequest buildUploadRequest(const std::optional<FormFields>& fields, std::string url, std::string_view documentField,
                                bool retransmission, const std::optional<std::string>& documentBase64);
BuiltRequest buildShomeiRequest(const platform::Bytes& body, std::string url);
BuiltRequest buildXmlFetchRequest(std::string url, const std::optional<std::string>& sessionStr);
BuiltRequest buildRunningSummaryRequest(std::string url);

}  // namespace torvane
