#pragma once
// Composes the coded messages ("text\n（TA-EM…）"), records each for the launcher as
// "NoticeErrInfo" and, for four server replies, sets a fixed "ResultCode".
// Create one per message: `norvoErrorId` carries over between calls.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Bundle.h"

namespace torvane {

class AppState;

class ResultCodeManager {
public:
    // Uses the run's state and Torvane's bundle.
    ResultCodeManager();
    ResultCodeManager(AppState& state, const platform::Bundle& bundle);

    const std::optional<std::string>& norvoErrorId() const { return norvoErrorId_; }
    void setNorvoErrorId(std::optional<std::string> id) { norvoErrorId_ = std::move(id); }

    // Category 2: application errors.
    std::string getAppErrorMessage(const std::optional<std::string>& text, std::int32_t kinouName,
                                   std::int32_t screenType, std::int32_t processName);
    // Category 3: signing-server errors.
    std::string getShomeiServerErrorMessage(const std::optional<std::string>& text, std::int32_t shomeiType,
                                            std::int32_t processName, std::int32_t kinouName);
    // Category 4 or a fixed code: a server message, or a no-registration marker.
    std::string getNorvoErrorMessage(const std::optional<std::string>& text, std::int32_t checkInfo,
                                     std::int32_t processName);
    // Category 5: card errors.
    std::string getPkcsErrorMessage(const std::optional<std::string>& text, std::int32_t kinouName,
                                    std::int32_t kansuuName, std::int32_t errorNo);
    // The custom text registered for a server text; sets `norvoErrorId` on a match.
    std::optional<std::string> getCustomMessage(std::string text);
    // Records a finished message under "NoticeErrInfo" with "<BR>" for its line breaks.
    void updateAppDelegate(const std::string& message);

private:
    std::string unknownText() const;
    std::string category4(const std::string& text, std::int32_t digit, std::int32_t processName,
                          const std::string& subCode) const;
    std::string fixedCode(const std::string& text, std::int32_t code);

    AppState& state_;
    const platform::Bundle& bundle_;
    std::optional<std::string> norvoErrorId_;
};

}  // namespace torvane
