/*
 * Decides, for a process type, the first request to the server. firstRequest fills a FirstRequest
 * with its kind, URL, form fields, message keys, retry screen and function numbers, taken from the
 * driver's sendData, receiveData and appInfo dictionaries. sendFirstRequest then sends the
 * XmlFetch, Form and DelayedForm kinds through NetworkManager and returns false for any other
 * kind, leaving those to the caller. The card route (TransmissionType 1) swaps in other URL
 * numbers.
 */
#include "FirstRequest.h"

#include "NetworkManager.h"
#include "platform/Text.h"

namespace torvane {

namespace {

using Dictionary = platform::Value::Dictionary;

// A missing key yields a shared static null Value, so a reference can always be returned without
// pointing into the map.
const platform::Value& lookup(const Dictionary& d, const std::string& key) {
    static const platform::Value none;
    auto it = d.find(key);
    return it == d.end() ? none : it->second;
}
// nullopt means the key is missing or its value is null; any other value comes back through
// stringValue.
std::optional<std::string> textOf(const Dictionary& d, const std::string& key) {
    const auto& v = lookup(d, key);
    if (v.isNull()) return std::nullopt;
    return v.stringValue();
}
std::int64_t integerOf(const Dictionary& d, const std::string& key) { return lookup(d, key).integerValue(); }
// Example: with TransmissionType 1, case 4 posts to URL 9 instead of 4.
bool cardRoute(const Dictionary& sendData) { return integerOf(sendData, "TransmissionType") == 1; }

// Fills `fields` from (field, value) pairs; false with the missing key in `r` when one is absent.
bool addFields(FirstRequest& r, std::initializer_list<std::pair<const char*, std::pair<const Dictionary*, const char*>>> from) {
    // Pairs are read in order, and the first missing key clears every field, including any the
    // caller added beforehand. Example: in case 3 without ChangePasswordUpdatePasswordKey,
    // oStOldPwd is added, then fields become empty and the kind becomes MissingValue with that
    // key. firstRequest ignores the return value; r.kind carries the outcome.
    for (const auto& [field, source] : from) {
        auto value = textOf(*source.first, source.second);
        if (!value) {
            r.kind = FirstRequest::Kind::MissingValue;
            r.missingValue = source.second;
            r.fields.clear();
            return false;
        }
        r.fields.emplace_back(field, *value);
    }
    return true;
}

// The failure text, retry screen and kinou number a step sets itself, its step text and step number.
void settings(FirstRequest& r, const char* failureKey, RetryScreen retry, std::int64_t kinou, const char* stepKey,
              std::int64_t processName) {
    r.failureTextKey = failureKey;
    r.retryScreen = retry;
    r.kinouName = kinou;
    r.stepTextKey = stepKey;
    r.processName = processName;
}

// The failure text, retry screen, function number and step text are set before any branch, so they
// are present even on SecondSignature or MissingValue.
void signing(FirstRequest& r, const DriverInputs& in, const ServerAddresses& addresses) {
    r.failureTextKey = "E0008";
    r.retryScreen = RetryScreen::SignedCertLogin;
    r.kinouName = 7;
    r.stepTextKey = "I0002";
    // A second signature needs no URL or document here.
    if (in.dairiCountFlg) {
        r.kind = FirstRequest::Kind::SecondSignature;
        return;
    }
    const auto appProcessing = integerOf(in.sendData, "AppProcessing");
    std::optional<std::string> document;
    if (appProcessing == 20 || appProcessing == 30) {
        // The callback is checked before the call since it may be empty. An empty callback and an
        // absent result both lead to MissingValue.
        if (in.certificateDocument) {
            if (auto xtx = in.certificateDocument()) document = platform::text::base64Encode(*xtx);
        }
        r.url = addresses.getUrlRunningSummary(7, in.sendData);
    } else {
        document = textOf(in.sendData, "Report");
        r.url = addresses.getUrlRunningSummary(1, in.sendData);
    }
    if (!document) {
        r.kind = FirstRequest::Kind::MissingValue;
        // The same condition names the source that was missing.
        r.missingValue = appProcessing == 20 || appProcessing == 30 ? "certificateDocument" : "Report";
        return;
    }
    r.kind = FirstRequest::Kind::DigestRequest;
    r.documentBase64 = *document;
}

// For AppProcessing 10 or 20, the signed XML is sent as a digest request to the parse URL.
// Otherwise a delayed form is built whose three values fall back to empty strings instead of
// failing. No retry screen is set in either branch.
void receptionResult(FirstRequest& r, const DriverInputs& in, const ServerAddresses& addresses) {
    r.failureTextKey = "E0012";
    r.kinouName = 3;
    const auto appProcessing = integerOf(in.sendData, "AppProcessing");
    if (appProcessing == 10 || appProcessing == 20) {
        r.stepTextKey = "I0002";
        auto document = textOf(in.sendData, "SignedXml");
        if (!document) {
            r.kind = FirstRequest::Kind::MissingValue;
            r.missingValue = "SignedXml";
            return;
        }
        r.kind = FirstRequest::Kind::DigestRequest;
        r.documentBase64 = *document;
        r.url = addresses.shomeiParseUrl(in.sendData);
        return;
    }
    // processName is set only on the delayed path.
    r.processName = 5;
    r.stepTextKey = "I0005";
    r.kind = FirstRequest::Kind::DelayedForm;
    r.delay = in.receptionResultDelay;
    r.fields = {{"oStHktgInf", textOf(in.sendData, "TransferInfo").value_or("")},
                {"oStUkeNum", textOf(in.sendData, "ReceiptNo").value_or("")},
                {"oStTtdkId", textOf(in.sendData, "TetsuzukiID").value_or("")}};
}

void sending(FirstRequest& r, const DriverInputs& in, const ServerAddresses& addresses) {
    r.stepTextKey = "I0004";
    r.processName = 4;
    // An optional compared with a string is false when absent, so a missing key counts as no
    // resend and no disagreement.
    const bool resend = textOf(in.sendData, "SendRequestType") == "2";
    const bool disagreement = textOf(in.receiveData, "DisagreementErrorFlg") == "1";
    // The TransferInfo token is used only for a resend without a disagreement; every other case
    // uses the driver's hktgInfo.
    std::string token = resend && !disagreement ? textOf(in.sendData, "TransferInfo").value_or("")
                                                : in.hktgInfo.value_or("");
    if (disagreement) {
        r.retryScreenAfter = RetryScreen::SignedCertLogin;
        r.kinouNameAfter = 2;
    }
    r.kind = FirstRequest::Kind::Form;
    r.fields = {{"oStHktgInf", std::move(token)}};
    // URL 10 on the card route, 5 otherwise.
    r.url = addresses.getURL(cardRoute(in.sendData) ? 10 : 5);
}

}  // namespace

FirstRequest firstRequest(std::int64_t processType, const DriverInputs& in, const ServerAddresses& addresses) {
    FirstRequest r;
    // Read once for the form cases; a missing hktgInfo sends an empty token.
    const std::string token = in.hktgInfo.value_or("");
    // Process type 5 and any unlisted type fall to default and return a default-built
    // FirstRequest. Case 1 sets no failure key or retry screen.
    switch (processType) {
    case 0: signing(r, in, addresses); break;
    case 1:
        r.stepTextKey = "I0001";
        r.processName = 1;
        r.kind = FirstRequest::Kind::XmlFetch;
        r.url = addresses.getURL(0);
        break;
    case 2:
        settings(r, "E0009", RetryScreen::InputPassword, 7, "I0001", 6);
        r.kind = FirstRequest::Kind::XmlFetch;
        r.url = addresses.getURL(1);
        break;
    case 3:
        settings(r, "E0013", RetryScreen::ChangePassword, 4, "I0006", 7);
        r.kind = FirstRequest::Kind::Form;
        r.url = addresses.getURL(3);
        r.fields = {{"oStHktgInf", token}};
        // The fields are appended after oStHktgInf. Both new-password fields come from the same
        // appInfo key.
        addFields(r, {{"oStOldPwd", {&in.appInfo, "ChangePasswordCorrentPasswordKey"}},
                      {"oStNewPwd", {&in.appInfo, "ChangePasswordUpdatePasswordKey"}},
                      {"oStNewPwdKknn", {&in.appInfo, "ChangePasswordUpdatePasswordKey"}}});
        break;
    case 4:
        settings(r, "E0010", RetryScreen::AuthNumRegister, 1, "I0003", 3);
        r.kind = FirstRequest::Kind::Form;
        r.url = addresses.getURL(cardRoute(in.sendData) ? 9 : 4);
        r.fields = {{"oStHktgInf", token}};
        addFields(r, {{"oStNziPwd", {&in.appInfo, "AuthNumRegisterAuthNumKey"}},
                      {"oStNziKnShmNm", {&in.appInfo, "AuthNumRegisterUserNameKey"}}});
        break;
    case 6: receptionResult(r, in, addresses); break;
    case 7: sending(r, in, addresses); break;
    default: break;
    }
    return r;
}

std::optional<std::string> receptionResultUrl(const platform::Value::Dictionary& sendData,
                                              const ServerAddresses& addresses) {
    // URL 11 on the card route, 6 otherwise.
    return addresses.getURL(cardRoute(sendData) ? 11 : 6);
}

bool sendFirstRequest(const FirstRequest& request, const platform::Value::Dictionary& sendData,
                      const ServerAddresses& addresses, NetworkManager& network) {
    switch (request.kind) {
    case FirstRequest::Kind::XmlFetch: network.requestXMLWithURL(request.url, std::nullopt); return true;
    case FirstRequest::Kind::Form: network.requestWithDictionary(request.fields, request.url); return true;
    // The URL is resolved here, since receptionResult sets no URL for DelayedForm; r.delay is not
    // read here.
    case FirstRequest::Kind::DelayedForm:
        network.requestWithDictionary(request.fields, receptionResultUrl(sendData, addresses));
        return true;
    // DigestRequest, SecondSignature, MissingValue and any other kind send nothing and return
    // false.
    default: return false;
    }
}

}  // namespace torvane
