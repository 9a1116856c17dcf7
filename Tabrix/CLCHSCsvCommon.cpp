#include "CLCHSCsvCommon.h"

#include <charconv>
#include <cstring>

#include "CLCMacOSNative.h"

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

std::string CLCHSCsvCommon::StringTrim(const std::string& text) { return CLCMacOSNative::stringByTrimming(text); }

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

std::string CLCHSCsvCommon::Now(const char* format) { return CLCMacOSNative::dateTimeNow(format, nullptr); }

}  // namespace NORVO_LIB_NS
