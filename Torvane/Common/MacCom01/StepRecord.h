#pragma once
// The procedure driver's step record, the retry screen of its failure pages and the timing of its
// end, as plain values: the driver applies them to its screen and the run's state.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace torvane {

// A screen to create for a retry.
enum class RetryScreen {
    None,
    SignedCertLogin,        // SignedCertLoginViewController
    UserCertLogin,          // UserCertLoginViewController
    InputPassword,          // InputPasswordViewController
    ChangePassword,         // ChangePasswordViewController
    AuthNumRegister,        // AuthNumRegisterViewController
    ReceptionResultDriver,  // ProcessingViewController of process type 6
};

// What updateProcessName sets for step n. Absent retry screen or kinou number: keep the current one.
struct StepRecord {
    std::string leadTextKey;  // message key of httpErrorMessage
    std::optional<RetryScreen> continueView;
    std::optional<std::int64_t> kinouName;
    std::int64_t resultCodeProcessName = 0;
    bool operator==(const StepRecord&) const = default;
};
StepRecord stepRecord(std::int64_t n, const platform::Value::Dictionary& sendData);

// The retry screen of the HTTP failure page, chosen by "AppProcessing" and "TransmissionType".
RetryScreen httpFailureRetryScreen(const platform::Value::Dictionary& sendData);

// True when terminateProcessing must first pause 1.0 s: the page was loaded (`startupTime`) and
// the whole seconds since then, cut towards zero, are 0.
bool terminateNeedsPause(const std::optional<platform::Date>& startupTime, platform::Date now);

}  // namespace torvane
