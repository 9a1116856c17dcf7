#include "CLCHSCsvCommon.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <climits>
#include <cstring>

#include "CLCMacOSNative.h"
#include "platform/Text.h"

namespace NORVO_LIB_NS {

const CLCHSRepOder CLCHSRepOderTable[9] = {
    {"HSZ062", "315", true}, {"HSZ062", "375", true}, {"HSZ441", "316", true},
    {"HSZ581", "313", true}, {"HSZ592", "322", true}, {"HSZ592", "376", true},
    {"HSZ601", "314", true}, {"HSZ610", "309", true}, {"", "", false},
};

const CLCHSRepOder* FindRepOderByCode(const std::string& code) {
    for (const CLCHSRepOder* row = CLCHSRepOderTable; *row->reportId; ++row) {
        if (code == row->dataIdCode) return row;
    }
    return nullptr;
}

std::string CLCHSCsvCommon::SpecialEncoding(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string CLCHSCsvCommon::LoadResoucePath(int id, const char*) {
    switch (id) {
    case kDefineResourceId: return CLCMacOSNative::getBundlePathName("CLHSCsvDefine.xml");
    case kTaxOfficesResourceId: return CLCMacOSNative::getBundlePathName("TaxOffices.xml");
    default: return {};
    }
}

std::string CLCHSCsvCommon::StringTrim(std::string_view text) { return platform::text::trimWhitespaceAndNewlines(text); }

std::string CLCHSCsvCommon::DecimalToString(double value) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    if (ec != std::errc()) return {};
    std::string text(buf, end);
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

std::vector<std::string> CLCHSCsvCommon::Tokenize(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (true) {
        pos = text.find_first_not_of(' ', pos);
        if (pos == std::string::npos) break;
        std::size_t end = text.find(' ', pos);
        parts.push_back(text.substr(pos, end - pos));
        if (end == std::string::npos) break;
        pos = end;
    }
    return parts;
}

long CLCHSCsvCommon::LeadingLong(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    // One sign only: from_chars would take a second "-".
    if (*p < '0' || *p > '9') return 0;
    long value = 0;
    auto [end, ec] = std::from_chars(p, text.c_str() + text.size(), value);
    if (ec == std::errc::result_out_of_range) return negative ? LONG_MIN : LONG_MAX;
    return negative ? -value : value;
}

std::optional<double> CLCHSCsvCommon::LeadingDouble(const std::string& text, bool whole) {
    std::size_t i = whole ? 0 : text.find_first_not_of(" \t");
    if (i == std::string::npos) return std::nullopt;
    const std::size_t start = i;
    if (text[i] == '+' || text[i] == '-') ++i;
    const std::size_t mantissa = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::size_t digits = i - mantissa;
    if (i < text.size() && text[i] == '.') {
        std::size_t frac = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        digits += i - frac;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t e = i + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        std::size_t expDigits = e;
        while (e < text.size() && text[e] >= '0' && text[e] <= '9') ++e;
        if (e > expDigits) i = e;
    }
    if (whole && i != text.size()) return std::nullopt;
    // from_chars takes no "+" and no leading blanks.
    std::string number = text.substr(start, i - start);
    if (number[0] == '+') number.erase(0, 1);
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string CLCHSCsvCommon::Characters(const std::string& text, std::size_t start, std::size_t length) {
    const std::size_t count = platform::text::utf16Length(text);
    if (start >= count) return {};
    if (length > count - start) length = count - start;
    return platform::text::utf16Substring(text, start, length).value_or(std::string());
}

std::string CLCHSCsvCommon::CutUtf8(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

std::string CLCHSCsvCommon::Now(const char* format) {
    // A document stamps every page: the text is made again only when the second or the format
    // changes (formats below a second are never kept).
    thread_local std::string lastFormat, lastText;
    thread_local std::chrono::system_clock::time_point lastSecond;
    const auto now = std::chrono::system_clock::now();
    const auto second = std::chrono::floor<std::chrono::seconds>(now);
    if (!format || std::strchr(format, 'S') || std::strchr(format, 'A')) {
        return CLCMacOSNative::dateTimeFormat(format, nullptr, now);
    }
    if (lastText.empty() || second != lastSecond || lastFormat != format) {
        lastText = CLCMacOSNative::dateTimeFormat(format, nullptr, now);
        lastFormat = format;
        lastSecond = second;
    }
    return lastText;
}

}  // namespace NORVO_LIB_NS
