#include "StepRecord.h"

#include <cmath>

namespace torvane {

namespace {
std::int64_t integerOf(const platform::Value::Dictionary& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? 0 : it->second.integerValue();
}
}  // namespace

StepRecord stepRecord(std::int64_t n, const platform::Value::Dictionary& sendData) {
    StepRecord r;
    r.resultCodeProcessName = n;
    switch (n) {
    case 1:
    case 2: r.leadTextKey = "E0009"; r.continueView = RetryScreen::UserCertLogin; r.kinouName = 7; break;
    case 3: r.leadTextKey = "E0010"; r.continueView = RetryScreen::AuthNumRegister; r.kinouName = 1; break;
    case 4: {
        r.leadTextKey = "E0011";
        const auto appProcessing = integerOf(sendData, "AppProcessing");
        if (appProcessing == 20 && integerOf(sendData, "TransmissionType") == 1) {
            r.continueView = RetryScreen::UserCertLogin;
            r.kinouName = 2;
        } else if (appProcessing == 20) {
            // Sending on the password route: back to the password login, as the HTTP failure page does.
            r.continueView = RetryScreen::InputPassword;
            r.kinouName = 2;
        } else if (appProcessing == 30) {
            r.continueView = RetryScreen::SignedCertLogin;
            r.kinouName = 3;
        }
        break;
    }
    case 5: r.leadTextKey = "E0012"; r.continueView = RetryScreen::ReceptionResultDriver; r.kinouName = 3; break;
    case 6: r.leadTextKey = "E0009"; r.continueView = RetryScreen::InputPassword; r.kinouName = 7; break;
    case 7: r.leadTextKey = "E0013"; r.continueView = RetryScreen::ChangePassword; r.kinouName = 4; break;
    case 8:
    case 9: r.leadTextKey = "E0014"; r.continueView = RetryScreen::SignedCertLogin; r.kinouName = 5; break;
    default: r.leadTextKey = "UNKNOWN_ERROR_MESSAGE_VIEW"; break;
    }
    return r;
}

RetryScreen httpFailureRetryScreen(const platform::Value::Dictionary& sendData) {
    switch (integerOf(sendData, "AppProcessing")) {
    case 20:
        return integerOf(sendData, "TransmissionType") == 1 ? RetryScreen::UserCertLogin : RetryScreen::InputPassword;
    case 10: return RetryScreen::SignedCertLogin;
    case 30: return RetryScreen::ReceptionResultDriver;
    default: return RetryScreen::None;
    }
}

bool terminateNeedsPause(const std::optional<platform::Date>& startupTime, platform::Date now) {
    if (!startupTime) return false;
    return std::trunc(now.secondsSince1970 - startupTime->secondsSince1970) == 0;
}

}  // namespace torvane
