#pragma once
// The library's debug log: one record per call, appended to a dated file in the state folder
// ("$XDG_STATE_HOME/norvo", mode 0700; the file mode 0600, bounded in size as the platform log's),
// once the debug-output variable has switched it on for the process.
// Callers never pass a PIN, password, token or personal number in a message.

#include <cstdint>
#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCDebugDump {
public:
    CLCDebugDump() = default;
    virtual ~CLCDebugDump();

    // When the debug-output variable exists: switches logging on (for good) and names the file
    // from today's date. Otherwise changes nothing.
    static void InitDebugDump();
    // Appends "--<time stamp> <method>--", the message (when given), "[File:<file> Line:<line>]"
    // and an empty line. Writes nothing while logging is off or when file or method is missing.
    static void OutputLog(const char* file, int32_t line, const char* method, const char* message) noexcept;
    static std::string Now(const char* dateFormat, const char* timeFormat);
    static bool IsOutputLog();
    // The text with every run of 12 or more digits (ASCII or full-width), such as a personal or
    // corporate number, replaced by "[n digits]".
    static std::string MaskNumbers(const std::string& text);
    static std::string GetOutputPath();

#if defined(NORVO_LIB_TABRIX)
    // Validation lines of Tabrix's log (Tabrix/CLCDebugDumpTabrix.cpp).
    // A value as logged under `key` (may be null): masked under a secret's key, else its long
    // digit runs masked and only its first 256 bytes and its length when longer.
    static std::string LoggedValue(const char* key, const char* value);
    static void OutputMessage(const char* text, int indent) noexcept;
    static void OutputValid(int message, long record, long column, const char* value) noexcept;
    static void OutputValid(int message, long record, long column, long value) noexcept;
#endif

private:
    // Appends `text` to the log file as it is, while logging is on.
    static void AppendText(const std::string& text) noexcept;

    static bool m_bOutput;
    static std::string m_strOutputPath;
};

}  // namespace NORVO_LIB_NS
