#include "CertificateDocument.h"

#include <array>
#include <string_view>

#include "platform/Text.h"

namespace torvane {

namespace {

std::string templateText() {
    const std::string base = kServiceNamespaceBase;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"
           "<DATA xmlns=\"" + base + "/XSD/kyotsu\" xmlns:gen=\"" + base + "/XSD/general\" xmlns:kyo=\"" + base +
           "/XSD/kyotsu\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" id=\"DATA\">"
           "<PTE0010 VR=\"1.0\" id=\"PTE0010\"><CATALOG id=\"CATALOG\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:description id=\"REPORT\"><SEND_DATA/>"
           "<IT_SEC><rdf:description about=\"#IT\"/></IT_SEC>"
           "<FORM_SEC><rdf:Seq/></FORM_SEC>"
           "<TENPU_SEC/><XBRL_SEC/><SOFUSHO_SEC/></rdf:description></rdf:RDF></CATALOG>"
           "<CONTENTS id=\"CONTENTS\"><IT VR=\"1.1\" id=\"IT\">"
           "<ZEIMUSHO ID=\"ZEIMUSHO\"><gen:zeimusho_CD>@zeimusho_CD</gen:zeimusho_CD>"
           "<gen:zeimusho_NM>@zeimusho_NM</gen:zeimusho_NM></ZEIMUSHO>"
           "<NOZEISHA_ID ID=\"NOZEISHA_ID\">@NOZEISHA_ID</NOZEISHA_ID>"
           "<NOZEISHA_NM ID=\"NOZEISHA_NM\">@NOZEISHA_NM</NOZEISHA_NM>"
           "<NOZEISHA_ADR ID=\"NOZEISHA_ADR\">@NOZEISHA_ADR</NOZEISHA_ADR>"
           "<TETSUZUKI ID=\"TETSUZUKI\"><procedure_CD>PTE0010</procedure_CD>"
           "<procedure_NM>電子証明書の登録</procedure_NM></TETSUZUKI>"
           "</IT></CONTENTS></PTE0010></DATA>";
}

// Characters XML 1.0 allows: tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD and
// the supplementary planes (surrogates cannot occur in valid UTF-8).
bool xmlAllows(std::string_view utf8) {
    const auto u16 = platform::text::toUtf16(utf8);
    if (!u16) return false;
    for (char16_t c : *u16) {
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return false;
        if (c == 0xFFFE || c == 0xFFFF) return false;
    }
    return true;
}

void appendEscaped(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
}

}  // namespace

std::optional<std::string> zeimushoNameIn(const platform::Value& table, const std::string& code) {
    if (!table.isDictionary()) return std::nullopt;
    const auto& d = table.dictionary();
    auto it = d.find(code);
    if (it == d.end() || !it->second.isString()) return std::nullopt;
    const std::string value = it->second.stringValue();
    const auto comma = value.rfind(',');
    return comma == std::string::npos ? value : value.substr(comma + 1);
}

std::optional<std::string> certificateDocument(const CertificateDocumentValues& values,
                                               const std::optional<std::string>& zeimushoName, std::string* fault) {
    auto fail = [&](std::string why) -> std::optional<std::string> {
        if (fault) *fault = std::move(why);
        return std::nullopt;
    };
    struct Field {
        const char* placeholder;
        const char* key;
        std::optional<std::string> value;
    };
    std::optional<std::string> address;
    if (values.userLocation1) address = *values.userLocation1 + values.userLocation2.value_or("");
    const std::array<Field, 5> fields = {{{"@NOZEISHA_ID", "UserNo", values.userNo},
                                          {"@zeimusho_CD", "TaxOfficeCode", values.taxOfficeCode},
                                          {"@zeimusho_NM", "the office name", zeimushoName},
                                          {"@NOZEISHA_NM", "UserName", values.userName},
                                          {"@NOZEISHA_ADR", "UserLocation1", address}}};
    for (const auto& f : fields) {
        if (!f.value || f.value->empty() || (f.key == std::string_view("UserLocation1") && values.userLocation1->empty()))
            return fail(std::string(f.key) + " is missing");
        if (!xmlAllows(*f.value)) return fail(std::string(f.key) + " holds a character XML does not allow");
    }
    if (values.userLocation2 && !xmlAllows(*values.userLocation2))
        return fail("UserLocation2 holds a character XML does not allow");

    // One pass: text between placeholders is copied, each placeholder replaced by its value.
    const std::string t = templateText();
    std::string out;
    out.reserve(t.size() + 256);
    std::size_t pos = 0;
    while (pos < t.size()) {
        const std::size_t at = t.find('@', pos);
        if (at == std::string::npos) {
            out.append(t, pos, std::string::npos);
            break;
        }
        out.append(t, pos, at - pos);
        const Field* hit = nullptr;
        for (const auto& f : fields) {
            if (t.compare(at, std::string_view(f.placeholder).size(), f.placeholder) == 0) {
                // The longest name wins ("@NOZEISHA_ID" never stops inside another name).
                if (!hit || std::string_view(f.placeholder).size() > std::string_view(hit->placeholder).size()) hit = &f;
            }
        }
        if (!hit) {
            out += '@';
            pos = at + 1;
            continue;
        }
        appendEscaped(out, *hit->value);
        pos = at + std::string_view(hit->placeholder).size();
    }
    return out;
}

}  // namespace torvane
