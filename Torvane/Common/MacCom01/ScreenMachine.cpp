/*
 * Answers one reply page of the filing server. A Page reads the page's screen ID once; dispatch
 * then tries the server-message screen, then the error and result screens, and last the chain of
 * the run's process type. Each answer writes receive data such as ResultCode and NoticeErrInfo,
 * then posts the next form, shows a page or ends the run. The chains set the share data before
 * they read the link and token they post, and a link is posted to only when the run calls it
 * followable. A page no handler answers ends on the step's failure page, and fillPlaceholders and
 * fillLinesWithValues compose the message texts.
 */
#include "ScreenMachine.h"

#include <algorithm>
#include <array>

#include "platform/Log.h"
#include "platform/Text.h"

namespace torvane {

using platform::Value;
using platform::text::replacingOccurrences;

namespace {

// Marks where the detail part of an XU00S270 message begins; the shown message is cut from here.
constexpr std::string_view kWideOpenParen = "\xEF\xBC\x88";  // "（"
// Appended to "DirectURL" on an SU00S110 page with XJC500, and stripped again before the direct
// post of an SU00S100 page, so "abcKakutei" is posted to "abc".
constexpr std::string_view kKakutei = "Kakutei";

// A value that is not a string never matches.
bool isText(const Value& v, std::string_view s) { return v.isString() && v.string() == s; }

// `format` filled line by line from `texts` in order; a line whose "%@" values are all empty is
// left out, its label with it.
std::string fillLinesWithValues(const std::string& format, const std::vector<std::string>& texts) {
    // Example: format "No %@\nTime %@" with texts {"12", ""} gives "No 12", because the second
    // line's only value is empty and that line is dropped. Texts are used across lines in page
    // order, and a dropped line still uses up its own. A line without "%@" is always kept.
    std::string out;
    std::size_t next = 0;
    std::size_t from = 0;
    while (from <= format.size()) {
        std::size_t end = format.find('\n', from);
        if (end == std::string::npos) end = format.size();
        const std::string line = format.substr(from, end - from);
        std::vector<std::string> values;
        for (std::size_t at = line.find("%@"); at != std::string::npos; at = line.find("%@", at + 2))
            values.push_back(next < texts.size() ? texts[next++] : std::string());
        const bool empty = !values.empty() && std::all_of(values.begin(), values.end(),
                                                          [](const std::string& v) { return v.empty(); });
        if (!empty) {
            if (!out.empty()) out += '\n';
            // The values are already picked for this line, so they are passed as the whole list;
            // no number is given, so any "%d" in the line is removed.
            out += fillPlaceholders(line, std::nullopt, values);
        }
        // Past the last line, from exceeds the size and the loop stops, so a format ending in a
        // newline yields a final empty line.
        from = end + 1;
    }
    return out;
}

class Page {
public:
    // The screen ID is read once, and screenValue_ is the text of the element named by that ID,
    // empty without an ID. Screens are tested both ways: isScreen compares the ID, while
    // comparisons with screenValue_ test that element's text.
    Page(ReplyPairs pairs, ScreenContext& run) : pairs_(pairs), run_(run), screenId_(searchScreenID(pairs)) {
        if (screenId_) screenValue_ = getXMLElement(pairs, *screenId_);
    }

    void dispatch();

private:
    std::string text(std::string_view tag) const { return getXMLElement(pairs_, tag); }
    bool has(std::string_view tag) const { return searchXMLTag(pairs_, tag); }
    bool isScreen(std::string_view id) const { return screenId_ == id; }
    // Composed with check info 1 and the current step as process name.
    std::string serverError(const std::string& x) {
        return run_.composeServerMessage(x, 1, static_cast<std::int32_t>(run_.step()));
    }
    std::string hktg() const { return run_.hktgInfo().value_or(""); }
    std::string receiveText(const std::string& key) const { return run_.receiveDataValue(key).stringValue(); }
    std::string sendText(const std::string& key) const { return run_.sendDataValue(key).stringValue(); }
    std::int64_t sendNumber(const std::string& key) const { return run_.sendDataValue(key).integerValue(); }
    void setReceive(const std::string& key, Value v) { run_.setReceiveDataValue(key, std::move(v)); }

    // The user chose the tax accountant's number on the password screen.
    bool idIsTaxAccountant() const {
        return isText(run_.appInfoValue("inputPasswordUserIdentificationNoListKey"), "TaxAccountantNo");
    }

    // Hand-over token from `tokenTag`, link `link`, screen ID of this page.
    void share(std::string_view tokenTag, std::optional<std::string> link) {
        // Passes no message ID.
        run_.updateShareData(text(tokenTag), screenId_, std::move(link), std::nullopt);
    }

    // A link is followed only when it leads to the filing server.
    bool followable(const std::optional<std::string>& url) {
        if (url && run_.isFollowableLink(*url)) return true;
        NORVO_LOG("a link of the filing server's page is not followed");
        run_.showStepFailurePage();
        return false;
    }
    void post(const FormFields& form, const std::optional<std::string>& url) {
        if (followable(url)) run_.postForm(form, url);
    }
    // Posts the token alone to the current link; each caller sets the share data first.
    void follow() { post({{"oStHktgInf", hktg()}}, run_.linkInfo()); }
    void clearDirectNotice() {
        // The three keys are cleared to empty strings, not removed.
        for (const char* key : {"DirectReceiptNo", "DirectURL", "DirectTetsuzukiID"}) setReceive(key, Value(""));
    }
    // Sets ResultCode -1 and shows a message page with no next view.
    void failWith(const std::string& message) {
        setReceive("ResultCode", Value(-1));
        run_.showPage(1, 0, message, "", NextView::None);
    }

    bool serverMessageScreen();
    bool errorAndResultScreens();
    bool chainOfLoginTypes();
    bool chainOfPasswordChange();
    bool chainOfNumberRegistration();
    void sendWithLogin();

    ReplyPairs pairs_;
    ScreenContext& run_;
    std::optional<std::string> screenId_;
    std::string screenValue_;
};

// The server-message screen goes first, then the error and result screens; only a page neither of
// them answers reaches the chain of the run's process type. Process types 5, 6 and any above 7
// have no chain, so their pages end on the failure page.
void Page::dispatch() {
    if (serverMessageScreen() || errorAndResultScreens()) return;
    bool acted = false;
    switch (run_.processType()) {
    case 0:
    case 1:
    case 2: acted = chainOfLoginTypes(); break;
    case 3: acted = chainOfPasswordChange(); break;
    case 4: acted = chainOfNumberRegistration(); break;
    case 7:
        sendWithLogin();
        acted = true;
        break;
    default: break;
    }
    if (!acted) {
        // A page this step has no answer for would leave the run waiting for ever.
        NORVO_LOGF("no answer to the filing server's page %s in process type %lld", screenId_.value_or("(none)").c_str(),
                   static_cast<long long>(run_.processType()));
        run_.showStepFailurePage();
    }
}

// A server message screen: true when the page is answered here.
bool Page::serverMessageScreen() {
    // Only an SU00S190 page carries a server message. Its text in XOC020 is identified by
    // comparison with the texts of the bundle's NorvoMessageList.
    if (screenValue_ != "SU00S190") return false;
    const std::string message = text("XOC020");
    const Value::Dictionary list = run_.bundleTable("NorvoMessageList");
    const auto is = [&](const char* id) {
        const auto it = list.find(id);
        return it != list.end() && isText(it->second, message);
    };

    if (is("HUU0023E")) {
        const Value::Dictionary custom = run_.bundleTable("NorvoCustomMessage");
        // Step 5 picks the HUU0023E_JUSIN text and any other step HUU0023E_OTHER. The TA-EM text
        // is appended, and its number placeholders get 400023, the code also left in ResultCode.
        // TransferInfo of the send data is copied into the receive data before the run ends.
        const auto entry = custom.find(run_.step() == 5 ? "HUU0023E_JUSIN" : "HUU0023E_OTHER");
        const std::string format =
            (entry == custom.end() ? std::string() : entry->second.stringValue()) + run_.localizedString("TA-EM");
        run_.recordNotice(fillPlaceholders(format, 400023));
        setReceive("ResultCode", Value(400023));
        setReceive("TransferInfo", Value(sendText("TransferInfo")));
        run_.terminateProcessing();
        return true;
    }
    if (is("HUU0203W")) {
        std::string composed = serverError(message);
        setReceive("ResultCode", Value(418221));
        // Outside step 8 the run ends with 418221 after summary 14. At step 8 summary 19 is sent,
        // the message's guidance sentence is swapped for a request to process again, and
        // ResultCode becomes -1 before the page is shown.
        if (run_.step() != 8) {
            run_.sendRunningSummary(14);
            run_.terminateProcessing();
            return true;
        }
        run_.sendRunningSummary(19);
        composed = replacingOccurrences(composed, "画面下の案内に従って受付結果を確認してください。", "再度処理してください。");
        run_.recordNotice(composed);
        setReceive("ResultCode", Value(-1));
        run_.showPage(1, 0, composed, "", NextView::None);
        return true;
    }
    // These three messages are left to the later handlers, which judge the page by its screen ID.
    if (is("HUU0009N") || is("HUU0063I") || is("HUU0064I")) return false;
    // Any other message, including one absent from the list, ends the step on its composed text.
    setReceive("ResultCode", Value(-1));
    run_.showPage(1, 0, serverError(message), "", NextView::None);
    return true;
}

// Error and result screens: true when the page is answered here.
bool Page::errorAndResultScreens() {
    const bool closed = screenValue_ == "SU00S180";
    if (closed || isScreen("XU00S260")) {
        // The method ends after the page: no upload or request follows an error screen.
        run_.screenIdErrorMsg(closed ? "SU00S180" : "XU00S260");
        setReceive("NoticeErrInfo", Value(""));
        setReceive("ResultCode", Value(-1));
        return true;
    }
    if (isScreen("XU00S270")) {
        // The process name becomes the current step before the message is composed.
        run_.updateProcessName(run_.step());
        const std::string message = serverError("XU00S270");
        const std::size_t paren = message.find(kWideOpenParen);
        setReceive("NoticeErrInfo", Value(""));
        setReceive("ResultCode", Value(-1));
        // Example: a composed message "text（detail）" shows the HTTP error message, a newline and
        // "（detail）" with the continue view. A message without the wide parenthesis is replaced by
        // the composed unknown-error text, with no next view.
        if (paren == std::string::npos)
            run_.showPage(1, 0, serverError(run_.localizedString("UNKNOWN_ERROR_MESSAGE_VIEW")), "", NextView::None);
        else
            run_.showPage(3, 2, run_.httpErrorMessage() + "\n" + message.substr(paren), "", NextView::ContinueView);
        return true;
    }
    // A reception-result page at step 5. A DisagreementErrorFlg of "1" wins over a direct notice
    // and leads to the user-number check. A direct notice posts the token, receipt number and
    // procedure ID to DirectURL, and otherwise the run ends.
    if (screenValue_ == "SU00S100" && run_.step() == 5) {
        run_.updateProcessName(5);
        const bool direct = uketsukeKekkaParse(pairs_, run_);
        if (receiveText("DisagreementErrorFlg") == "1") {
            setReceive("NoticeErrInfo", Value(""));
            setReceive("ResultCode", Value(-1));
            run_.showPage(3, 2, run_.localizedString("I0014"), "", NextView::UserNumCheck);
        } else if (direct) {
            std::string url = receiveText("DirectURL");
            if (url.ends_with(kKakutei)) url.resize(url.size() - kKakutei.size());
            post({{"oStHktgInf", hktg()},
                  {"oStUkeNum", receiveText("DirectReceiptNo")},
                  {"oStTtdkId", receiveText("DirectTetsuzukiID")}},
                 url);
        } else {
            run_.terminateProcessing();
        }
        return true;
    }
    if (screenValue_ == "SU00S110") {
        // Both branches end the run: with XJC500 the direct URL is marked with Kakutei, and
        // without it the direct notice is cleared.
        if (!has("XJC500"))
            clearDirectNotice();
        else
            setReceive("DirectURL", Value(receiveText("DirectURL") + std::string(kKakutei)));
        run_.terminateProcessing();
        return true;
    }
    return false;
}

// Process types 0, 1 and 2: signing, the logins and everything after a login.
bool Page::chainOfLoginTypes() {
    if (isScreen("XAB010")) {
        FormFields form;
        // TransmissionType "1" sends only the token to the XAC150 link. Any other value sends the
        // token with the user ID and password, the ID being the tax accountant's number or the
        // user number as chosen on the password screen.
        if (sendText("TransmissionType") == "1") {
            run_.updateProcessName(1);
            share("XAB020", text("XAC150"));
            form = {{"oStHktgInf", hktg()}};
        } else {
            share("XAB020", text("XAC090"));
            form = {{"oStHktgInf", hktg()},
                    {"oStInputUserId", sendText(idIsTaxAccountant() ? "TaxAccountantNo" : "UserNo")},
                    {"oStInputPwd", run_.appInfoValue("inputPasswordPasswordKey").stringValue()}};
        }
        post(form, run_.linkInfo());
    } else if (isScreen("YUB010")) {
        share("YUB020", text("YUC070"));
        // Keeps the two card-menu addresses of this page for the card-menu login steps.
        run_.setMyNumberCardMenuUrls(text("YUC080"), text("YUC090"));
        follow();
    } else if (isScreen("XCB010")) {
        run_.updateProcessName(7);
        // A tax accountant's number cannot take this request, so the composed error ends the step.
        if (idIsTaxAccountant()) {
            run_.showPage(1, 0, serverError("NoRegistrationRequestChangePWNumber"), "", NextView::None);
        } else {
            share("XCB020", text("XCC110"));
            run_.showScreen(NextView::ChangePassword);
        }
    } else if (isScreen("XSB010")) {
        run_.updateProcessName(3);
        if (idIsTaxAccountant()) {
            run_.showPage(1, 0, serverError("NoRegistrationRequestNouzeiCheckNumber"), "", NextView::None);
        } else {
            share("XSB020", text("XSC100"));
            run_.showScreen(NextView::AuthNumRegister);
        }
    } else if (isScreen("XDB010")) {
        run_.updateProcessName(8);
        // Here the tax accountant is turned away only when AppProcessing is 20.
        if (idIsTaxAccountant() && sendNumber("AppProcessing") == 20) {
            run_.showPage(1, 0, serverError("NoRegistrationRequestCert"), "", NextView::None);
        } else {
            share("XDB020", text("XDC100"));
            if (receiveText("DisagreementErrorFlg") == "1") {
                const std::optional<std::string> link = run_.linkInfo();
                if (followable(link)) run_.postMultiPart({{"oStHktgInf", hktg()}}, link);
            } else {
                run_.showScreen(NextView::UserNumCheck);
            }
        }
    } else if (isScreen("XEB010")) {
        run_.updateProcessName(8);
        run_.updateMessage("I0007");
        share("XEB020", text("XEC120"));
        setReceive("ReceiptNo", Value(text("XEC130")));
        // ResultCode 0 is set before immediateNotificationParser so the parser can replace it, and
        // the receipt number is read back from the receive data for the scheduled notice.
        setReceive("ResultCode", Value(0));
        immediateNotificationParser(pairs_, run_);
        run_.scheduleReceptionNotice(
            {{"oStHktgInf", hktg()}, {"oStUkeNum", receiveText("ReceiptNo")}, {"oStTtdkId", text("XEC140")}});
    } else if (isScreen("XJB010")) {
        // At step 8 the reception result is parsed and the process name becomes 9. At other steps
        // only the name 5 is set, so NoticeErrInfo is whatever earlier pages left.
        if (run_.step() == 8) {
            run_.updateProcessName(9);
            uketsukeKekkaParse(pairs_, run_);
            if (!has("XJC500")) clearDirectNotice();
        } else {
            run_.updateProcessName(5);
        }
        const std::string notice = receiveText("NoticeErrInfo");
        if (!notice.empty()) {
            // A notice stops the chain, and its <BR> marks become newlines in the failure message.
            failWith(replacingOccurrences(notice, "<BR>", "\n"));
        } else {
            share("XJB020", text("XJC330"));
            follow();
        }
    } else if (isScreen("XIB010")) {
        share("XIB020", text("XIC320"));
        follow();
    } else if (isScreen("XBB010")) {
        if (sendNumber("AppProcessing") == 20) run_.updateMessage("I0004");
        const std::string notice = receiveText("NoticeErrInfo");
        // These two codes are the ones that keep the run open on an XHB010 page; a notice holding
        // either ends the run here.
        if (notice.find("414176") != std::string::npos || notice.find("414251") != std::string::npos) {
            share("XBB020", text("XGC090"));
            run_.terminateProcessing();
        } else if (run_.step() == 9) {
            share("XBB020", text("XGC090"));
            run_.updateProcessName(4);
            run_.showPage(3, 0, run_.localizedString("I0013_1"),
                          fillLinesWithValues(run_.localizedString("I0013_2"),
                                              {receiveText("ReceiptNo"), receiveText("ReceiptTime")}),
                          NextView::SendWithLogin);
        } else if (receiveText("DisagreementErrorFlg") == "1") {
            // A DisagreementErrorFlg of "1" takes address 12. Otherwise TransmissionType 1 takes
            // address 10, and any other value takes 5.
            share("XBB020", run_.url(12));
            follow();
        } else {
            share("XBB020", run_.url(sendNumber("TransmissionType") == 1 ? 10 : 5));
            follow();
        }
    } else if (isScreen("XGB010")) {
        run_.updateProcessName(4);
        share("XGB020", text("XGC090"));
        const std::optional<std::string> link = run_.linkInfo();
        if (followable(link)) run_.postMultiPartSendData({{"oStHktgInf", hktg()}}, link, sendText("SendRequestType"));
    } else if (isScreen("XHB010")) {
        run_.updateProcessName(4);
        share("XHB020", text("XHC150"));
        // An absent XML result is stored as an empty string.
        setReceive("XMLResultData", Value(run_.receiveXmlData().value_or("")));
        setReceive("ResultCode", Value(0));
        immediateNotificationParser(pairs_, run_);
        // ResultCode is read back after the parser: 414176 and 414251 leave the run open, and any
        // other value ends it.
        const std::int64_t code = run_.receiveDataValue("ResultCode").integerValue();
        if (code != 414176 && code != 414251) run_.terminateProcessing();
    } else {
        return false;
    }
    return true;
}

// Process type 3: the password change.
bool Page::chainOfPasswordChange() {
    // XOB010 is followed, while the next three pages only show their information text and move to
    // the user's screen.
    if (isScreen("XOB010")) {
        share("XOB020", text("XOC050"));
        follow();
    } else if (isScreen("XSB010")) {
        share("XSB020", text("XSC100"));
        run_.showPage(3, 0, run_.localizedString("I0008"), "", NextView::AuthNumRegister);
    } else if (isScreen("XDB010")) {
        share("XDB020", text("XDC100"));
        run_.showPage(3, 0, run_.localizedString("I0009"), "", NextView::UserNumCheck);
    } else if (isScreen("XBB010")) {
        share("XBB020", run_.url(5));
        run_.showPage(3, 0, run_.localizedString("I0010"), "", NextView::SendWithLogin);
    } else {
        return false;
    }
    return true;
}

// Process type 4: the registration of the number and name.
bool Page::chainOfNumberRegistration() {
    if (isScreen("XOB010")) {
        share("XOB020", text("XOC050"));
        follow();
    } else if (isScreen("XDB010")) {
        share("XDB020", text("XDC100"));
        run_.showPage(3, 0, run_.localizedString("I0011"), "", NextView::UserNumCheck);
    } else if (isScreen("XBB010")) {
        // Address 10 for TransmissionType 1, else 5.
        share("XBB020", run_.url(sendNumber("TransmissionType") == 1 ? 10 : 5));
        run_.showPage(3, 0, run_.localizedString("I0012"), "", NextView::SendWithLogin);
    } else {
        return false;
    }
    return true;
}

// Process type 7: the upload with an existing login, whatever page came back; later replies go
// through the login chain.
void Page::sendWithLogin() {
    run_.updateMessage("I0004");
    run_.updateProcessName(4);
    share("XGB020", text("XGC090"));
    // The process type changes before the link is checked, so it stands even when the link is
    // refused.
    run_.setProcessType(2);
    const std::optional<std::string> link = run_.linkInfo();
    if (followable(link)) run_.postMultiPartSendData({{"oStHktgInf", hktg()}}, link, sendText("SendRequestType"));
}

}  // namespace

// One Page per reply, built and dispatched in one expression, so it lives only for this call.
void completeXMLParseArray(ReplyPairs pairs, ScreenContext& run) { Page(pairs, run).dispatch(); }

// Posts a prepared reception-notice form to the current link when that link is followable, and
// otherwise ends the step on its failure page.
void sendReceptionNotice(const FormFields& form, ScreenContext& run) {
    const std::optional<std::string> link = run.linkInfo();
    if (link && run.isFollowableLink(*link)) {
        run.postForm(form, link);
        return;
    }
    NORVO_LOG("the reception-notice link is not followed");
    run.showStepFailurePage();
}

// Each "%@" takes the next text, or nothing once the texts run out. Every "%d" and "%ld" takes the
// same number, or nothing without one, and all other characters are copied. Example: "No.%d of %@"
// with 5 and {"x"} gives "No.5 of x".
std::string fillPlaceholders(const std::string& format, std::optional<std::int64_t> number,
                             const std::vector<std::string>& texts) {
    std::string out;
    out.reserve(format.size());
    std::size_t nextText = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const std::string_view rest = std::string_view(format).substr(i);
        if (rest.starts_with("%@")) {
            if (nextText < texts.size()) out += texts[nextText];
            ++nextText;
            ++i;
        } else if (rest.starts_with("%d") || rest.starts_with("%ld")) {
            if (number) out += std::to_string(*number);
            // Skips the rest of the placeholder: one more character for "%d", two for "%ld".
            i += rest[1] == 'l' ? 2 : 1;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace torvane
