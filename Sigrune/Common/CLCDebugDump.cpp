#include "CLCDebugDump.h"

#include <cstdlib>

#include "CLCMacOSNative.h"
#include "platform/Log.h"

namespace NORVO_LIB_NS {

bool CLCDebugDump::m_bOutput = false;
std::string CLCDebugDump::m_strOutputPath;

namespace {

// Head and place lines are limited to 511 bytes; a longer line loses its end, cut before a
// character so that the file stays UTF-8.
constexpr std::size_t kMaxLine = 511;

void appendLimited(std::string& record, std::string line) {
    if (line.size() > kMaxLine) {
        std::size_t cut = kMaxLine;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
    }
    record += line;
}

}  // namespace

CLCDebugDump::~CLCDebugDump() = default;

void CLCDebugDump::InitDebugDump() {
    if (!std::getenv(library_config::kDebugOutputVariable)) return;
    m_bOutput = true;
    auto folder = platform::log::stateFolder();
    std::string name = CLCMacOSNative::dateTimeNow(library_config::kDebugLogFilePattern, nullptr);
    m_strOutputPath = !folder || name.empty() ? std::string() : CLCMacOSNative::appendFilePath(folder->c_str(), name.c_str());
}

void CLCDebugDump::OutputLog(const char* file, int32_t line, const char* method, const char* message) noexcept {
    if (!file || !method || !m_bOutput) return;
    try {
        std::string stamp = Now("yyyy'-'MM'-'dd", "HH':'mm':'ss");
        std::string record;
        appendLimited(record, "--" + stamp + " " + method + "--\n");
        if (message) {
            record += message;
            record += '\n';
        }
        appendLimited(record, std::string("[File:") + file + " Line:" + std::to_string(line) + "]\n");
        record += '\n';
        AppendText(record);
    } catch (...) {
        // The log never disturbs its caller.
    }
}

std::string CLCDebugDump::Now(const char* dateFormat, const char* timeFormat) {
    return CLCMacOSNative::dateTimeNow(dateFormat, timeFormat);
}

void CLCDebugDump::AppendText(const std::string& text) noexcept {
    if (!m_bOutput) return;
    try {
        if (!m_strOutputPath.empty()) platform::log::appendToFile(m_strOutputPath, text);
    } catch (...) {
    }
}

bool CLCDebugDump::IsOutputLog() { return m_bOutput; }

std::string CLCDebugDump::MaskNumbers(const std::string& text) {
    // Length in bytes of the digit at `i`, 0 when there is none.
    auto digitAt = [&text](std::size_t i) -> std::size_t {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= '0' && c <= '9') return 1;
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBC) {
            auto d = static_cast<unsigned char>(text[i + 2]);
            if (d >= 0x90 && d <= 0x99) return 3;
        }
        return 0;
    };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = i;
        std::size_t digits = 0;
        while (end < text.size()) {
            std::size_t n = digitAt(end);
            if (n == 0) break;
            end += n;
            ++digits;
        }
        if (digits >= 12) {
            out += "[" + std::to_string(digits) + " digits]";
        } else if (digits > 0) {
            out.append(text, i, end - i);
        } else {
            out += text[end++];
        }
        i = end;
    }
    return out;
}

std::string CLCDebugDump::GetOutputPath() { return m_strOutputPath; }

}  // namespace NORVO_LIB_NS
