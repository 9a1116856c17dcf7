#include "HttpRequest.h"

#include "platform/Text.h"

namespace text = platform::text;

namespace torvane {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

constexpr std::string_view kCrlf = "\r\n";

void appendPart(std::string& out, std::string_view disposition, std::string_view content) {
    out.append("--").append(wire::kBoundary).append(kCrlf);
    out.append(disposition).append(kCrlf).append(kCrlf);
    out.append(content).append(kCrlf);
}

HeaderList formHeaders(std::string_view contentType) {
    return {{"Accept", std::string(wire::kAccept)},
            {"Content-Type", std::string(contentType)},
            {"Accept-Language", std::string(wire::kAcceptLanguage)},
            {"User-Agent", std::string(wire::kUserAgent)}};
}

}  // namespace

std::optional<std::string> escapeFormValue(std::string_view value) {
    if (value.empty()) return std::string();
    if (!text::isValidUtf8(value)) return std::nullopt;
    const std::string yen = text::replacingOccurrences(value, "\xC2\xA5", "\\");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(yen.size() * 3);
    for (unsigned char c : yen) {
        if (unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return text::replacingOccurrences(out, "%20", "+");
}

std::optional<std::string> formBody(const FormFields& fields) {
    std::string body;
    for (const auto& [key, value] : fields) {
        auto escaped = escapeFormValue(value);
        if (!escaped) return std::nullopt;
        body.append(key).append("=").append(*escaped == "HktgInf" ? "oStHktgInf" : *escaped).append("&");
    }
    if (!body.empty()) body.pop_back();
    return body;
}

std::string formToken(const FormFields& fields) {
    for (const auto& [key, value] : fields)
        if (key == "oStHktgInf") return value;
    return {};
}

UploadBody uploadBody(std::string_view token, bool retransmission, std::string_view documentField,
                      const std::optional<std::string>& documentBase64) {
    UploadBody r;
    if (!documentBase64) {
        r.fault = BuildFault::DocumentMissing;
        return r;
    }
    auto document = text::base64Decode(*documentBase64);
    if (!document) {
        r.fault = BuildFault::DocumentNotBase64;
        return r;
    }
    std::string_view documentText(reinterpret_cast<const char*>(document->data()), document->size());
    if (!text::isValidUtf8(documentText)) {
        r.fault = BuildFault::DocumentNotUtf8;
        return r;
    }
    std::string& out = r.body;
    appendPart(out, "Content-Disposition: form-data; name=\"oStHktgInf\"", token);
    if (retransmission) appendPart(out, "Content-Disposition: form-data; name=\"oStRetransmissionInf\"", "1");
    out.append("--").append(wire::kBoundary).append(kCrlf);
    out.append("Content-Disposition: form-data; name=\"").append(documentField).append("\"; filename=\"");
    out.append(wire::kUploadFileName).append("\"").append(kCrlf);
    out.append("Content-Type: text/xml").append(kCrlf).append(kCrlf);
    out.append(documentText);
    out.append(kCrlf).append(kCrlf);
    out.append("--").append(wire::kBoundary).append("--");
    return r;
}

BuiltRequest buildFormRequest(const std::optional<FormFields>& fields, std::string url, bool charsetUtf8) {
    BuiltRequest b;
    b.request.kind = HttpRequest::Kind::Form;
    b.request.method = "POST";
    b.request.url = std::move(url);
    b.request.headers = formHeaders(charsetUtf8 ? wire::kFormContentTypeUtf8 : wire::kFormContentType);
    if (fields) {
        auto body = formBody(*fields);
        if (!body) {
            b.fault = BuildFault::ValueNotEncodable;
            return b;
        }
        b.request.body = std::move(*body);
    }
    return b;
}

BuiltRequest buildUploadRequest(const std::optional<FormFields>& fields, std::string url, std::string_view documentField,
                                bool retransmission, const std::optional<std::string>& documentBase64) {
    BuiltRequest b;
    b.request.kind = HttpRequest::Kind::Upload;
    b.request.method = "POST";
    b.request.url = std::move(url);
    b.request.headers = formHeaders(wire::kMultipartContentType);
    auto upload = uploadBody(fields ? formToken(*fields) : std::string(), retransmission, documentField, documentBase64);
    b.fault = upload.fault;
    if (b.fault == BuildFault::None) b.request.body = std::move(upload.body);
    return b;
}

BuiltRequest buildShomeiRequest(const platform::Bytes& body, std::string url) {
    BuiltRequest b;
    b.request.kind = HttpRequest::Kind::Shomei;
    b.request.method = "POST";
    b.request.url = std::move(url);
    b.request.headers = formHeaders(wire::kFormContentType);
    b.request.body = std::string(body.begin(), body.end());
    return b;
}

BuiltRequest buildXmlFetchRequest(std::string url, const std::optional<std::string>& sessionStr) {
    BuiltRequest b;
    b.request.kind = HttpRequest::Kind::XmlFetch;
    b.request.url = std::move(url);
    b.request.headers = {{"User-Agent", std::string(wire::kUserAgent)}};
    if (sessionStr) {
        b.request.method = "POST";
        b.request.body = "oStHktgInf=" + *sessionStr;
    } else {
        b.request.method = "GET";
    }
    return b;
}

BuiltRequest buildRunningSummaryRequest(std::string url) {
    BuiltRequest b;
    b.request.kind = HttpRequest::Kind::RunningSummary;
    b.request.method = "GET";
    b.request.url = std::move(url);
    b.request.headers = {{"User-Agent", std::string(wire::kUserAgent)}};
    return b;
}

}  // namespace torvane
