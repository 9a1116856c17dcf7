// The procedure driver's signing exchange and the replies of the signing server and the
// card-menu login.

#include "AppDelegate.h"
#include "MessageViewController.h"
#include "NetworkManager.h"
#include "ProcessingViewController.h"
#include "ResultCodeManager.h"
#include "SigningExchange.h"
#include "TreeMapDeserializer.h"
#include "TreeMapSerializer.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace torvane {

using platform::Value;
using Dictionary = Value::Dictionary;

namespace {

// A missing key reads as 0, so a send data without "TransmissionType" takes the type-0 route in
// signedDocumentReceived, and one without "AppProcessing" is never taken for 10.
std::int64_t integerOf(const Dictionary& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? 0 : it->second.integerValue();
}

// The number under "kansuuName" in the error's detail, narrowed to 32 bits, or 0 when the detail
// has no such entry; the errors made in shomeiFuyo carry 6 for the certificate and 11 for the
// signature.
std::int32_t kansuuOf(const platform::Error& error) {
    auto it = error.detail.find("kansuuName");
    return it == error.detail.end() ? 0 : static_cast<std::int32_t>(it->second.integerValue());
}

}  // namespace

// Signs with the card and sends the signature request. The certificate is read first, then state's
// signed-info digest is signed with SHA-256, and the request joins the current sinkokuData, the
// signature, the certificate and state's SHA-2 digest. The document and both digests must already
// be set; signingServerReply and secondSignature set them. A failure at the certificate reaches
// cardFailure with function 3, one at the signature with 4.
void ProcessingViewController::shomeiFuyo() {
    AppDelegate* a = AppDelegate::shared();
    if (!a) return;
    AppState& state = a->state();
    const CardModules& card = a->cardModules();

    platform::Bytes certificate;
    // A card module without the function shows the same failure page as a failed read, through a
    // made-up error of code 6.
    std::optional<platform::Error> error =
        card.getUserCertificate ? card.getUserCertificate(certificate)
                                : platform::Error{"CertificateNotFoundFailure", 6, {{"kansuuName", Value(6)}}};
    if (error) {
        cardFailure(*error, 3);
        return;
    }
    platform::Bytes signature;
    error = card.signSha256 ? card.signSha256(signature, state.signedInfoDigestSHA2())
                            : platform::Error{"DigestFinalFailure", 6, {{"kansuuName", Value(11)}}};
    if (!error && signature.size() != kCardSignatureLength) {
        // The request states 256 bytes: a signature of another length is never sent.
        NORVO_LOGF("the card's signature has %zu bytes", signature.size());
        error = platform::Error{"DigestFinalFailure", 6, {{"kansuuName", Value(11)}}};
    }
    if (error) {
        cardFailure(*error, 4);
        return;
    }

    auto body = TreeMapSerializer().getTreeMap(
        signatureRequestList(sinkokuData(), signature, certificate, state.digestSHA2()));
    // A request that cannot be written ends on the step's failure page and nothing is sent.
    if (!body) {
        NORVO_LOG("the signature request could not be written");
        showStepFailurePage();
        return;
    }
    const auto sendData = state.sendDataDic();
    // The route number depends on dairiCountFlg, which signedDocumentReceived sets between the
    // first and the second signing of an AppProcessing 10 run.
    NetworkManager::sharedInstance().requestWithShomei(
        *body, getUrlRunningSummary(signatureRequestUrlNumber(sendData, state.dairiCountFlg())));
}

void ProcessingViewController::cardFailure(const platform::Error& error, std::int32_t kinouName) {
    AppDelegate* a = AppDelegate::shared();
    if (!a) return;
    AppState& state = a->state();
    // The retry page returns to the card screen of the current send data; that screen is taken
    // before the card module is closed, and the reconnection flag is set as on every retry page of
    // this file.
    auto next = makeRetryScreen(cardScreen(state.sendDataDic()));
    if (a->cardModules().close) a->cardModules().close();
    const bool removed = error.code == 0x32;  // CKR_DEVICE_REMOVED
    // Example: a removed device (code 0x32) gives message E0001 with 3 as the last argument, while
    // any other code gives E0008 with 1.
    const std::string message = ResultCodeManager(state, a->bundle())
                                    .getPkcsErrorMessage(a->localizedString(removed ? "E0001" : "E0008"), kinouName,
                                                         kansuuOf(error), removed ? 3 : 1);
    NORVO_LOGF("card failure %s, code %lld", error.domain.c_str(), static_cast<long long>(error.code));
    auto page = std::make_shared<MessageViewController>(3, 2, message, std::string(), std::move(next));
    state.setPkcsReConnectionFlg(true);
    a->changePage(page);
}

// Re-signs the document that signedDocumentReceived stored, base64-encoded, under "SignedXml". The
// digests in state are not renewed here, so the second signature covers the signed-info digest
// left by the last digest reply.
void ProcessingViewController::secondSignature() {
    AppDelegate* a = AppDelegate::shared();
    if (!a) return;
    const auto signedXml = a->state().receiveDataValue("SignedXml");
    auto document = signedXml.isString() ? platform::text::base64Decode(signedXml.stringValue()) : std::nullopt;
    // A missing or non-string value, undecodable text and an empty document all end on the failure
    // page.
    if (!document || document->empty()) {
        NORVO_LOG("no signed document for the second signature");
        showStepFailurePage();
        return;
    }
    setSinkokuData(std::move(*document));
    shomeiFuyo();
}

// Shows the same retry page as cardFailure, with message E0003 built from the signing type of the
// send data, processName and kinouName.
void ProcessingViewController::signingServerFailure(std::int32_t kinouName, std::int32_t processName) {
    AppDelegate* a = AppDelegate::shared();
    if (!a) return;
    AppState& state = a->state();
    const auto sendData = state.sendDataDic();
    if (a->cardModules().close) a->cardModules().close();
    const std::string message =
        ResultCodeManager(state, a->bundle())
            .getShomeiServerErrorMessage(a->localizedString("E0003"), shomeiType(sendData), processName, kinouName);
    auto page = std::make_shared<MessageViewController>(3, 2, message, std::string(),
                                                        makeRetryScreen(cardScreen(sendData)));
    state.setPkcsReConnectionFlg(true);
    a->changePage(page);
}

// Handles both replies of the signing server: without "CLJCC09" it is the digest reply
// (processName 2), with it the signed-document reply (processName 1). Data that does not parse
// becomes an empty dictionary, which has neither key.
void ProcessingViewController::signingServerReply(const platform::Bytes& data) {
    AppDelegate* a = AppDelegate::shared();
    if (!a) return;
    AppState& state = a->state();
    const Dictionary reply = TreeMapDeserializer().getTreeMap(data).value_or(Dictionary{});
    const Dictionary sendData = state.sendDataDic();
    const auto status = replyText(reply, "CLJCC01");
    const auto signedDocument = replyText(reply, "CLJCC09");
    const std::int32_t processName = signedDocument ? 1 : 2;

    // Only a present status other than "OK" fails; a reply without "CLJCC01" goes on.
    if (status && *status != "OK") {
        NORVO_LOGF("signing server status %s", replyText(reply, "CLJCC11").value_or("").c_str());
        signingServerFailure(signingServerErrorKinou(reply), processName);
        return;
    }

    if (!signedDocument) {
        // The digest reply.
        if (!isNormalXML(reply)) return;
        auto digest = readDigestReply(reply);
        if (!digest) {
            NORVO_LOG("a digest reply without a usable document or digests");
            signingServerFailure(3, processName);
            return;
        }
        // The document and both digests are stored before shomeiFuyo, which reads all three.
        setSinkokuData(platform::Bytes(digest->document.begin(), digest->document.end()));
        state.setDigestSHA2(std::move(digest->digestSHA2));
        state.setSignedInfoDigestSHA2(std::move(digest->signedInfoDigestSHA2));
        shomeiFuyo();
        return;
    }

    const auto kind = replyText(reply, "CLJCC21");
    // Example: "ERROR01" with signing type 1 gives E0028 and 7, and "ERROR02" with type 2 gives
    // E0029 and 8. Unlike signingServerFailure, this page has no next screen, the card module is
    // not closed and the reconnection flag is left as it is.
    if (kind == "ERROR01" || kind == "ERROR02") {
        const std::int32_t type = shomeiType(sendData);
        const std::string message =
            ResultCodeManager(state, a->bundle())
                .getShomeiServerErrorMessage(a->localizedString(type == 1 ? "E0028" : "E0029"), type, 1,
                                             kind == "ERROR01" ? 7 : 8);
        a->changePage(std::make_shared<MessageViewController>(1, 0, message, std::string(), nullptr));
        return;
    }
    // A present but empty signed document fails as function 3.
    if (signedDocument->empty()) {
        NORVO_LOG("a signed reply without a document");
        signingServerFailure(3, processName);
        return;
    }
    signedDocumentReceived(*signedDocument);
}

// On false the failure page is already shown, so callers only skip their request.
bool ProcessingViewController::followable(const std::optional<std::string>& url) {
    if (url && NetworkManager::sharedInstance().isFollowableLink(*url)) return true;
    NORVO_LOG("a link of a server reply is not followed");
    showStepFailurePage();
    return false;
}

// Stores the signed document and picks the next step. With AppProcessing 10 no request follows.
// Without a dairi send the run ends with ResultCode 0. On the first pass of a dairi send,
// dairiCountFlg is set and the user goes back to the signed-certificate login for a second
// signing. On that second pass the run ends with ResultCode 0 and NouzeiSyomeiFlg "1".
void ProcessingViewController::signedDocumentReceived(const std::string& document) {
    AppDelegate* a = AppDelegate::shared();
    if (!a) return;
    AppState& state = a->state();
    const Dictionary sendData = state.sendDataDic();
    // Kept base64-encoded so secondSignature can decode it for the second signing.
    state.setReceiveDataValue("SignedXml", Value(platform::text::base64Encode(document)));
    NetworkManager& network = NetworkManager::sharedInstance();

    if (integerOf(sendData, "AppProcessing") == 10) {
        if (!dairiSendFlg(sendData)) {
            state.setReceiveDataValue("ResultCode", Value(0));
            terminateProcessing();
        } else if (state.dairiCountFlg()) {
            // Both keys are written in one update.
            state.updateReceiveData([](Dictionary& d) {
                d["ResultCode"] = Value(0);
                d["NouzeiSyomeiFlg"] = Value("1");
            });
            terminateProcessing();
        } else {
            state.setDairiCountFlg(true);
            state.setScreenCleanFlg(true);
            state.setPkcsReConnectionFlg(true);
            a->changePage(std::make_shared<MessageViewController>(3, 2, a->localizedString("Q0002"), std::string(),
                                                                  makeRetryScreen(RetryScreen::SignedCertLogin)));
        }
        return;
    }

    // The token is sent as an empty string when the client holds none.
    const FormFields token{{"oStHktgInf", network.getHktgInfo().value_or("")}};
    switch (integerOf(sendData, "TransmissionType")) {
    case 0: {
        const auto link = network.getLinkInfo();
        // A DisagreementErrorFlg of "1" posts the plain form with the token; otherwise the message
        // and process name change first and the token goes in a multipart request.
        if (state.receiveDataValue("DisagreementErrorFlg").stringValue() == "1") {
            if (followable(link)) network.requestWithDictionary(token, link);
        } else {
            updateMessage("I0007");
            updateProcessName(8);
            if (followable(link)) network.requestMultiPart(token, link);
        }
        break;
    }
    case 1: {
        updateProcessName(2);
        // The card-menu route posts the token and the signed document, unencoded, to the card-menu
        // URL YUC080.
        const auto link = myNumberCardMenuUrlYUC080();
        if (followable(link))
            network.requestWithDictionaryMyNumberCardLogin(
                FormFields{token.front(), {"oStRandomNumberCodeXMLFile", document}}, link);
        break;
    }
    default:
        // No next step exists for this route: the step ends on its failure page.
        NORVO_LOG("a signed document on a route without a next step");
        showStepFailurePage();
        break;
    }
}

// Answers the card-menu login reply. An error result shows its message. Otherwise a non-empty
// "HktgInf" is passed to the share data. A challenge in "RandomNumberCodeXML" goes base64-encoded
// to the signing server as a digest request on summary entry 3, and without a challenge the YUC090
// link is followed with the token.
void ProcessingViewController::cardMenuLoginReply(const Value& object) {
    AppDelegate* a = AppDelegate::shared();
    if (!a || !object.isDictionary()) return;
    AppState& state = a->state();
    const Dictionary& reply = object.dictionary();
    NetworkManager& network = NetworkManager::sharedInstance();

    // Only a present result other than "ok" is an error; a reply without "Result" goes on as a
    // success.
    if (const auto result = replyText(reply, "Result"); result && *result != "ok") {
        const auto code = replyText(reply, "ErrorCode").value_or("");
        // An unknown error code falls back to the UNKNOWN_ERROR_MESSAGE_VIEW text with an empty
        // sub code; the message also goes to updateAppDelegate before the page is shown.
        const auto error = cardLoginError(code);
        NORVO_LOGF("card-menu login error %s", error ? error->subCode.c_str() : "unknown");
        const std::string message =
            cardLoginErrorText(a->localizedString(error ? error->messageKey : "UNKNOWN_ERROR_MESSAGE_VIEW"),
                               state.resultCodeProcessName(), error ? error->subCode : std::string());
        ResultCodeManager(state, a->bundle()).updateAppDelegate(message);
        a->changePage(std::make_shared<MessageViewController>(1, 0, message, std::string(), nullptr));
        return;
    }

    if (const auto token = replyText(reply, "HktgInf"); token && !token->empty())
        network.updateShareData(*token, std::nullopt, std::nullopt, std::nullopt);

    const auto challenge = replyText(reply, "RandomNumberCodeXML").value_or("");
    if (!challenge.empty()) {
        auto body = TreeMapSerializer().getTreeMap(digestRequestList(platform::text::base64Encode(challenge)));
        if (!body) {
            NORVO_LOG("the challenge's digest request could not be written");
            showStepFailurePage();
            return;
        }
        network.requestWithShomei(*body, getUrlRunningSummary(3));
        return;
    }
    const auto link = myNumberCardMenuUrlYUC090();
    // The token is read here, after the possible update above.
    if (followable(link)) network.requestWithDictionary(FormFields{{"oStHktgInf", network.getHktgInfo().value_or("")}}, link);
}

}  // namespace torvane
