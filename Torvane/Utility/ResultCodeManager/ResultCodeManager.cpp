/*
 * Builds the coded error messages of the run. Each getter appends a bracketed code to the text:
 * "2", "3" or "5" plus its arguments for application, signing-server and card errors, or, for
 * server texts, a category-4 code or a fixed code chosen by the message's ID. getNorvoErrorMessage
 * takes that ID from a leading "ID:" prefix or, through getCustomMessage, from the bundle's
 * message list, and stores it in norvoErrorId_, where later calls still see it. A message built
 * from a non-empty text is stored in the state as "NoticeErrInfo"; an empty or absent text just
 * returns the bundle's unknown-error text.
 */
#include "ResultCodeManager.h"

#include <algorithm>
#include <cstdio>

#include "../AppDelegate/AppResources.h"
#include "../AppDelegate/AppState.h"
#include "platform/Text.h"

namespace torvane {

using platform::Value;

namespace {

const char* const kOpen = "\n\xEF\xBC\x88TA-EM";  // LF, "（", "TA-EM"
const char* const kClose = "\xEF\xBC\x89";        // "）"

std::string d(std::int64_t v) { return std::to_string(v); }
// Pads to two digits: 7 gives "07", while 123 stays "123", so a code can grow past its usual
// width.
std::string d02(std::int32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string replaceAll(const std::string& s, const std::string& from, const std::string& to) {
    return platform::text::replacingOccurrences(s, from, to);
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A missing property list, or one that is not a dictionary, gives an empty table, so every lookup
// in it finds nothing.
Value::Dictionary table(const platform::Bundle& bundle, const char* name) {
    auto v = bundle.propertyList(name);
    if (v && v->isDictionary()) return v->dictionary();
    return {};
}

}  // namespace

ResultCodeManager::ResultCodeManager() : ResultCodeManager(AppState::shared(), torvaneBundle()) {}

ResultCodeManager::ResultCodeManager(AppState& state, const platform::Bundle& bundle) : state_(state), bundle_(bundle) {}

std::string ResultCodeManager::unknownText() const { return bundle_.localizedString("UNKNOWN_ERROR_MESSAGE_VIEW"); }

std::string ResultCodeManager::getAppErrorMessage(const std::optional<std::string>& text, std::int32_t kinouName,
                                                  std::int32_t screenType, std::int32_t processName) {
    if (!text || text->empty()) return unknownText();
    // Example: kinouName 3, screenType 1 and processName 12 give the code "TA-EM2" + "03" + "1" +
    // "12", which is 203112 after the prefix.
    std::string m = *text + kOpen + "2" + d02(kinouName) + d(screenType) + d02(processName) + kClose;
    updateAppDelegate(m);
    return m;
}

std::string ResultCodeManager::getShomeiServerErrorMessage(const std::optional<std::string>& text,
                                                           std::int32_t shomeiType, std::int32_t processName,
                                                           std::int32_t kinouName) {
    if (!text || text->empty()) return unknownText();
    // Only shomeiType is unpadded; the other two numbers are padded to two digits.
    std::string m = *text + kOpen + "3" + d(shomeiType) + d02(processName) + d02(kinouName) + kClose;
    updateAppDelegate(m);
    return m;
}

std::string ResultCodeManager::getPkcsErrorMessage(const std::optional<std::string>& text, std::int32_t kinouName,
                                                   std::int32_t kansuuName, std::int32_t errorNo) {
    if (!text || text->empty()) return unknownText();
    std::string m = *text + kOpen + "5" + d(kinouName) + d02(kansuuName) + d02(errorNo) + kClose;
    updateAppDelegate(m);
    return m;
}

std::string ResultCodeManager::category4(const std::string& text, std::int32_t digit, std::int32_t processName,
                                         const std::string& subCode) const {
    // Example: digit 1, processName 5 and sub-code "610" give "TA-EM415610". processName is not
    // padded here.
    return text + kOpen + "4" + d(digit) + d(processName) + subCode + kClose;
}

std::string ResultCodeManager::fixedCode(const std::string& text, std::int32_t code) {
    // The fixed code is stored as "ResultCode" and takes the place of the category digits in the
    // text.
    state_.setReceiveDataValue("ResultCode", Value(code));
    return text + kOpen + d(code) + kClose;
}

std::string ResultCodeManager::getNorvoErrorMessage(const std::optional<std::string>& text, std::int32_t checkInfo,
                                                    std::int32_t processName) {
    if (!text || text->empty()) return unknownText();
    const std::string& s = *text;
    std::string t = s;

    // The ID is the eight characters before a first colon (ASCII or full-width) at position 8.
    const std::size_t ascii = s.find(':');
    const std::size_t wide = s.find("\xEF\xBC\x9A");
    // The nearer of the two colons wins; npos when neither is present. The prefix length is
    // counted in UTF-16 units, not bytes.
    const std::size_t colon = std::min(ascii, wide);
    if (colon != std::string::npos && platform::text::utf16Length(std::string_view(s).substr(0, colon)) == 8) {
        std::string id = s.substr(0, colon);
        norvoErrorId_ = id;
        // The ASCII colon is one byte and the full-width one three in UTF-8. "HUU0100E:text" gives
        // the ID "HUU0100E" and t "text". For the two IDs named, t is the ID itself, so the custom
        // lookup matches on the ID.
        const std::size_t colonBytes = colon == ascii ? 1 : 3;
        t = (id == "HUU0176E" || id == "HUU0251E") ? id : s.substr(colon + colonBytes);
    }

    std::int32_t digit = checkInfo;
    // An ID from this text or left over from an earlier call gives 2 when it begins with "HUBH",
    // otherwise 1. With no ID, checkInfo is used.
    if (norvoErrorId_ && !norvoErrorId_->empty()) digit = startsWith(*norvoErrorId_, "HUBH") ? 2 : 1;

    // On a match this replaces norvoErrorId_ with the list key, and that key then picks the branch
    // below.
    const std::optional<std::string> custom = getCustomMessage(t);

    std::string message;
    // These markers are compared with the whole original text and take priority over any custom
    // message.
    if (s == "NoRegistrationRequestChangePWNumber") {
        message = category4(bundle_.localizedString("E0015"), digit, processName, "777");
    } else if (s == "NoRegistrationRequestNouzeiCheckNumber") {
        message = category4(bundle_.localizedString("E0016"), digit, processName, "777");
    } else if (s == "NoRegistrationRequestCert") {
        message = category4(bundle_.localizedString("E0017"), digit, processName, "777");
    } else if (custom && !custom->empty()) {
        const std::string c = replaceAll(*custom, "HTML_KAIGYO", "\n");
        const std::string id = norvoErrorId_.value_or("");
        if (id == "HUU0176E") {
            message = fixedCode(c, 414176);
        } else if (id == "HUU0251E") {
            message = fixedCode(c, 414251);
        } else if (id == "HUU0203W") {
            message = fixedCode(c, 418221);
        } else if (id == "SU00S180") {
            message = category4(c, digit, processName, "610");
        } else if (id == "XU00S260") {
            message = category4(c, digit, processName, "611");
        } else if (id == "XU00S270") {
            // Indexed by the state's application-error function number. Entries 0 and 6, and
            // values outside 0–7, have no sub-code and yield the unknown-error text.
            static const char* const subCodes[] = {nullptr, "622", "623", "624", "625", "626", nullptr, "621"};
            const std::int64_t kinou = state_.appErrorKinouName();
            const char* sub = (kinou >= 0 && kinou <= 7) ? subCodes[kinou] : nullptr;
            message = sub ? category4(c, digit, processName, sub) : unknownText();
        } else if (state_.takeCodeErrHasReceiveNoticeInfoFlg()) {
            message = fixedCode(c, 418199);
        } else {
            // The sub-code is up to three UTF-16 units of the ID from position 4: "HUU0100E" gives
            // "100". An ID of four units or fewer gives an empty sub-code.
            std::string sub;
            const std::size_t len = platform::text::utf16Length(id);
            if (len > 4) sub = platform::text::utf16Substring(id, 4, std::min<std::size_t>(3, len - 4)).value_or("");
            message = category4(c, digit, processName, sub);
        }
    } else if (state_.takeCodeErrHasReceiveNoticeInfoFlg()) {
        message = fixedCode(s, 418199);
    } else {
        // A server text without a custom message gets the sub-code "888".
        message = category4(s, digit, processName, "888");
    }
    updateAppDelegate(message);
    return message;
}

std::optional<std::string> ResultCodeManager::getCustomMessage(std::string text) {
    const Value::Dictionary custom = table(bundle_, "NorvoCustomMessage");
    const Value::Dictionary list = table(bundle_, "NorvoMessageList");
    // Only the first sentence is compared.
    if (auto stop = text.find("\xE3\x80\x82"); stop != std::string::npos) text.resize(stop + 3);
    if (text.empty()) return std::nullopt;
    // The first entry whose registered text begins with the shortened text wins, so the map's
    // iteration order settles ties. A matching key with no custom string still sets norvoErrorId_
    // but returns nullopt.
    for (const auto& [key, registered] : list) {
        if (!registered.isString() || !startsWith(registered.string(), text)) continue;
        norvoErrorId_ = key;
        auto it = custom.find(key);
        if (it == custom.end() || !it->second.isString()) return std::nullopt;
        return it->second.string();
    }
    return std::nullopt;
}

void ResultCodeManager::updateAppDelegate(const std::string& message) {
    // Both "HTML_KAIGYO" markers and real line breaks, including the one before the code, become
    // "<BR>" in the recorded copy. The returned message keeps "\n".
    std::string recorded = replaceAll(message, "HTML_KAIGYO", "<BR>");
    recorded = replaceAll(recorded, "\n", "<BR>");
    state_.setReceiveDataValue("NoticeErrInfo", Value(std::move(recorded)));
}

}  // namespace torvane
