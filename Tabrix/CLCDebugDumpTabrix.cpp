// The validation lines of Tabrix's debug log, and its values as logged.
#include <cstdio>
#include <string>

#include "CLCDebugDump.h"
#include "CLCHSCsvCommon.h"
#include "CLCHSMsgTable.h"
#include "platform/LogValue.h"

namespace NORVO_LIB_NS {

std::string CLCDebugDump::LoggedValue(const char* key, const char* value) {
    namespace lv = platform::logvalue;
    if (key && lv::isSecretKey(key)) return std::string(lv::kMasked);
    return lv::shownText(value ? value : "", [](std::string_view text) { return MaskNumbers(std::string(text)); });
}

namespace {

std::string validHead(int message) {
    const CLCHSMsg& row = HSMsg(message);
    return std::string("Valid Message[") + row.code + "]  " + row.text + "\n";
}

std::string position(long record, long column) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "record=%04ld column=%05ld", record, column);
    return buf;
}

}  // namespace

void CLCDebugDump::OutputMessage(const char* text, int indent) noexcept {
    if (!text || !m_bOutput) return;
    try {
        AppendText(std::string(indent > 0 ? indent : 0, '\t') + MaskNumbers(text) + "\n");
    } catch (...) {
    }
}

void CLCDebugDump::OutputValid(int message, long record, long column, const char* value) noexcept {
    if (!m_bOutput) return;
    try {
        std::string shown = LoggedValue(nullptr, value);
        std::string line = validHead(message) + position(record, column) + " value=" + shown + "\n";
        AppendText(CLCHSCsvCommon::CutUtf8(std::move(line), shown.size() + 328) + "\n");
    } catch (...) {
    }
}

void CLCDebugDump::OutputValid(int message, long record, long column, long value) noexcept {
    if (!m_bOutput) return;
    try {
        std::string line = validHead(message) + position(record, column) + " value=" +
                           MaskNumbers(std::to_string(value)) + "\n";
        AppendText(CLCHSCsvCommon::CutUtf8(std::move(line), 336) + "\n");
    } catch (...) {
    }
}

}  // namespace NORVO_LIB_NS
