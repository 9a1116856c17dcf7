// Whole procedures through the program: Torvane started by the launcher peer, its screens filled
// from a script, a SoftHSM2 card, the filing-server peer answering page after page and the
// signing-server peer checking the card's signatures. Each road checks what the servers received
// and the "ReceiveData" handed back.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FilingServerPeer.h"
#include "LauncherPeer.h"
#include "Process.h"
#include "SignedDocumentChecks.h"
#include "SigningServerPeer.h"
#include "SoftHsmCard.h"
#include "TempDir.h"
#include "platform/Json.h"
#include "platform/Value.h"

using platform::Value;
using A = Value::Array;
using testpeer::RecordedRequest;

namespace {

// Every test talks to one filing server shared across the run, so each road rescripts it before
// launching.
testpeer::FilingServerPeer& filing() { return testpeer::sharedFilingServer().peer; }
// The signing server is shared the same way; the fixture hands it an empty script before each
// test.
testpeer::SigningServerPeer& signing() { return testpeer::sharedSigningServer().peer; }

using drivertest::base64;
using drivertest::decoded;
using drivertest::formDecode;
using drivertest::xmlsecVerify;
using drivertest::XmlsecVerdict;

using Resources = testpeer::SigningRunResources;

// One run through the launcher, which waits up to 60 s for the whole procedure; its report.
Value launch(const Resources& resources, const std::string& request, const std::string& screens,
             std::map<std::string, std::string> environment) {
    // The caller's environment is moved in first, so the keys set below are added to whatever the
    // road asked for.
    testsupport::RunOptions options;
    options.environment = std::move(environment);
    options.environment["NORVO_RESOURCES_TORVANE"] = resources.path().string();
    // This passes the filing peer's CA file to the program through this variable.
    options.environment["NORVO_TORVANE_CA_FILE"] = filing().caFile();
    // No wait before the reception result unless the road asks for it ("" gives the real wait).
    options.environment.emplace("TORVANE_RECEPTION_RESULT_DELAY_MS", "0");
    // These arguments come after runLauncher's own "--timeout 40", so the 60 here is the one in
    // force. Roads with no screens pass "[]" as the script.
    return testpeer::runLauncher(
        TORVANE_PROGRAM, {"--timeout", "60", "--request", request, "--force", "none", "--screens", screens}, options);
}

// Scans a list of two-element [key, value] arrays and returns the value of the first entry whose
// key matches. It returns null when `pairs` is not an array or no key matches, and it skips
// malformed entries. For example, [["A","1"],["B","2"]] with "B" gives "2".
Value valueOf(const Value& pairs, const std::string& key) {
    if (pairs.isArray())
        for (const Value& e : pairs.array())
            if (e.isArray() && e.array().size() == 2 && e.array()[0] == Value(key)) return e.array()[1];
    return Value();
}

// Every fake page the filing peer serves is built this way: an XML declaration and one <P> root
// around the given elements.
std::string page(const std::string& body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><P>" + body + "</P>"; }
// The filing peer's answer for a route: status 200 with `body` as the response text.
nlohmann::json answer(const std::string& body) { return {{"status", 200}, {"body", body}}; }

// The password login page, its form posted to "/login" with `token`.
std::string passwordLoginPage(const std::string& token) {
    // An empty marker element, the token element and the link element. passwordLoginPage("P1")
    // leads the run to post "oStHktgInf=P1&..." to /login.
    return page("<XAB010/><XAB020>" + token + "</XAB020><XAC090>" + filing().url("/login") + "</XAC090>");
}
// The upload page, its form posted to "/upload" with `token`.
std::string uploadPage(const std::string& token) {
    // The token put here, for example "P6", shows up inside the multipart body the run posts to
    // /upload.
    return page("<XGB010/><XGB020>" + token + "</XGB020><XGC090>" + filing().url("/upload") + "</XGC090>");
}
// The upload's result: the token to go on with, the receipt number, the procedure and the time
// received (`more` adds further lines).
std::string uploadResultPage(const std::string& token, const std::string& receiptNo, const std::string& procedure,
                             const std::string& time, const std::string& more = {}) {
    // The receipt number, time and procedure come back as ReceiptNo, ReceiptTime and TetsuzukiID,
    // and the token as TransferInfo. `more` is appended after the time line. No road expects a
    // request to the /after link, because this page ends the run.
    return page("<XHB010/><XHB020>" + token + "</XHB020><XHC150>" + filing().url("/after") + "</XHC150><XHC160>" +
                receiptNo + "</XHC160><XHC170>" + procedure + "</XHC170><XHC060>受付日時</XHC060><XHC070>" + time +
                "</XHC070>" + more);
}

// rfind(prefix, 0) == 0 tests only position 0, so it means "starts with". Here
// "/summary/card/9/..." is dropped and "/u/0" is kept as "GET /u/0".
std::vector<std::string> pathsOf(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests)
        if (r.path.rfind("/summary/", 0) != 0) out.push_back(r.method + " " + r.path);
    return out;
}
// The usage-summary requests, in order: "<method> <path>".
std::vector<std::string> summariesOf(const std::vector<RecordedRequest>& requests) {
    // This is the exact complement of pathsOf, so together they split the recorded requests in
    // their original order.
    std::vector<std::string> out;
    for (const auto& r : requests)
        if (r.path.rfind("/summary/", 0) == 0) out.push_back(r.method + " " + r.path);
    return out;
}
// Returns the first request with exactly this path, or nullptr when there is none. The pointer
// points into `requests`, so the roads call this on a named local copy that outlives its use.
const RecordedRequest* find(const std::vector<RecordedRequest>& requests, const std::string& path) {
    for (const auto& r : requests)
        if (r.path == path) return &r;
    return nullptr;
}

std::string reportFixture() {
    // The same fixture report is sent or signed by every road; its procedure code RSH0010 is what
    // the upload and signature checks look for.
    return testsupport::readFile(std::string(NORVO_FIXTURES_DIR) + "/Sigrune/report.xtx");
}
// The request to sign `report`; "DairiSendFlg" 1 asks for a second signer.
std::string signingRequest(const std::string& report, const char* dairiSendFlg) {
    // The request is a JSON array of [key, value] pairs. "Reportsize" is the byte count of the raw
    // report, not of its base64 form, given as a string.
    return nlohmann::json::array({{"AppProcessing", "10"},
                                  {"Report", base64(report)},
                                  {"Reportsize", std::to_string(report.size())},
                                  {"DairiSendFlg", dairiSendFlg}})
        .dump();
}

// What the signing server was asked, in order: "<path> <outcome>".
std::vector<std::string> signingPaths() {
    std::vector<std::string> out;
    // Each entry joins the path with the peer's outcome, for example "/password/1 digest".
    for (const auto& q : signing().requests()) out.push_back(q.path + " " + q.outcome);
    return out;
}

// Counts "<Signature " with the trailing space, so "<SignatureValue" and similar names are not
// counted. Each search restarts one character past the last hit; a report with two signature
// elements gives 2.
std::size_t signatureCount(const std::string& document) {
    std::size_t n = 0;
    for (std::size_t at = document.find("<Signature "); at != std::string::npos; at = document.find("<Signature ", at + 1))
        ++n;
    return n;
}

// Turns a list of screen names into a Value array so it can be compared with the report's "pages".
Value names(const std::vector<std::string>& list) {
    A out;
    for (const auto& n : list) out.push_back(Value(n));
    return Value(out);
}

// One [key, value] pair of "ReceiveData".
Value kv(const char* key, Value value) { return Value(A{Value(key), std::move(value)}); }

// The run handed back exactly `receiveData`, showed exactly `pages` and no alert.
void expectRun(const Value& r, const A& receiveData, const std::vector<std::string>& pages) {
    // "ReceiveData" is an ordered array of pairs, so the comparison fails on order as well as on
    // content. On a mismatch both sides are printed as JSON, and an empty string stands in if
    // dumping fails.
    EXPECT_EQ(r["ReceiveData"], Value(receiveData))
        << platform::json::dump(r["ReceiveData"]).value_or("") << "\n"
        << platform::json::dump(Value(receiveData)).value_or("");
    // Screens must match in number and order, repeats included.
    EXPECT_EQ(r["pages"], names(pages));
    // An empty alert list is required even on roads that end with a failure code.
    EXPECT_EQ(r["alerts"], Value(A{})) << platform::json::dump(r["alerts"]).value_or("");
}

// One screen of the test seam's script: the fields typed in, then the button pressed.
nlohmann::json screen(const char* name, const std::vector<std::pair<std::string, std::string>>& fields = {},
                      const char* button = "okButton") {
    // The fields are typed in the given order, then the one button is pressed.
    // screen("MessageViewController") gives just [{"press":"okButton"}].
    nlohmann::json steps = nlohmann::json::array();
    for (const auto& [field, text] : fields) steps.push_back({{"type", field}, {"text", text}});
    steps.push_back({{"press", button}});
    return {{"screen", name}, {"steps", steps}};
}
// The screens are listed in the order the run is expected to show them.
std::string script(const std::vector<nlohmann::json>& screens) { return nlohmann::json(screens).dump(); }
nlohmann::json signingPin() {
    // The PIN typed on the signing screen is the card's signing PIN from cardtest.
    return screen("SignedCertLoginViewController", {{"passwordSecureTextField", cardtest::kSignPin}});
}
nlohmann::json passwordLogin() {
    // This fixed password reappears verbatim in the expected /login bodies and the password-change
    // entries.
    return screen("InputPasswordViewController", {{"passwordSecureTextField", "pass4word9Qz"}});
}
// Presses OK on a message page with nothing typed.
nlohmann::json messageOk() { return screen("MessageViewController"); }

// The document part of a multipart upload.
std::string uploadedDocument(const std::string& body) {
    // Takes the text between the first text/xml part header and the next "\r\n\r\n--". It returns
    // an empty string when either marker is missing.
    const std::string head = "Content-Type: text/xml\r\n\r\n";
    const std::size_t from = body.find(head);
    if (from == std::string::npos) return {};
    const std::size_t to = body.find("\r\n\r\n--", from + head.size());
    // The length is `to` minus the start of the document, which is `from` plus the header's size.
    return to == std::string::npos ? std::string() : body.substr(from + head.size(), to - from - head.size());
}

// Each test gets a fresh temporary directory and its own resources; the two servers are shared.
class ProcedureRoads : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT in SetUp stops the test before its body runs when a shared server failed to
        // start, and prints that server's error.
        ASSERT_TRUE(testpeer::sharedFilingServer().up) << testpeer::sharedFilingServer().error;
        ASSERT_TRUE(testpeer::sharedSigningServer().up) << testpeer::sharedSigningServer().error;
        // Gives the signing peer an empty script before each test; CertificateRoad repeats this
        // per case because SetUp runs only once per test.
        signing().script({});
    }
    // Holds the SoftHSM card files and, on the card-login road, the screenshots.
    testsupport::TempDir dir;
    // Its path reaches the program as NORVO_RESOURCES_TORVANE on every launch.
    Resources resources;
};

}  // namespace

// Sending with a card login: the login page, the card menu, the challenge signed on the card and
// checked by the signing server, the menu after the login, the upload of the report and its
// result page, which ends the run with the receipt.
TEST_F(ProcedureRoads, SendWithCardLogin) {
    // This road logs in with the card, so it uses the authentication card, not the signing card.
    const cardtest::SoftHsmCard card = cardtest::SoftHsmCard::authCard(dir.path());
    // The challenge file is served as "RandomNumberCodeXML" from /menu, and its signed form must
    // come back in the /yuc080 post.
    const std::string challenge = testsupport::readFile(std::string(NORVO_FIXTURES_DIR) + "/Sigrune/challenge.xml");
    const std::string report = reportFixture();
    const std::string uploadResult =
        uploadResultPage("T7", "R-2026-1", "PROC-9", "2026/12/13 09:00:00", "<XHC060>エラー情報</XHC060><XHC070></XHC070>");
    // The tokens chain T1 to T7, each page's token going out with the next post. /login answers
    // with three links (menu, yuc080, yuc090), which the run posts in that order. /menu and
    // /yuc080 answer JSON rather than pages. Any unrouted path, such as the summary, gets "<ok/>".
    filing().script(
        {{"routes",
          {{"/u/0", answer(page("<XAB010/><XAB020>T1</XAB020><XAC150>" + filing().url("/login") + "</XAC150>"))},
           {"/login", answer(page("<YUB010/><YUB020>T2</YUB020><YUC070>" + filing().url("/menu") + "</YUC070><YUC080>" +
                                  filing().url("/yuc080") + "</YUC080><YUC090>" + filing().url("/yuc090") +
                                  "</YUC090>"))},
           {"/menu", answer(nlohmann::json{{"Result", "ok"}, {"HktgInf", "T3"}, {"RandomNumberCodeXML", challenge}}
                                .dump())},
           {"/yuc080", answer(R"({"HktgInf": "T4", "RandomNumberCodeXML": ""})")},
           {"/yuc090", answer(page("<XBB010/><XBB020>T5</XBB020>"))},
           {"/u/10", answer(uploadPage("T6"))},
           {"/upload", answer(uploadResult)}}},
         {"default", answer("<ok/>")}});
    // TransmissionType "1" picks the card route. The request has no UserNo, and TaxType "1"
    // becomes "syotoku" in the summary path.
    const std::string request = nlohmann::json::array({{"AppProcessing", "20"},
                                                       {"TransmissionType", "1"},
                                                       {"SendRequestType", "1"},
                                                       {"TransferInfo", ""},
                                                       {"SignedXml", base64(report)},
                                                       {"PastYearType", "R07"},
                                                       {"TaxType", "1"},
                                                       {"TaxOfficeCode", "01101"},
                                                       {"LogParameter", "LOG-1"}})
                                    .dump();
    // Only the card PIN screen is scripted; the progress screen needs no input.
    const std::string screens =
        script({screen("UserCertLoginViewController", {{"passwordSecureTextField", cardtest::kAuthPin}})});
    // The second argument is false here and true on every signing road.
    auto environment = cardtest::programCardEnvironment(card, false);
    const std::filesystem::path pictures = dir.path() / "pictures";
    std::filesystem::create_directories(pictures);
    // This makes the program save screenshots into `pictures`.
    environment["TORVANE_SCREENSHOT_DIR"] = pictures.string();
    const Value r = launch(resources, request, screens, environment);

    // A picture of each screen and of each step the progress screen shows, in the order shown.
    for (const char* name : {"01-card-PIN.png", "02-logging-in.png", "03-sending-the-report.png"}) {
        // Each expected picture must begin with the eight-byte PNG file signature.
        EXPECT_EQ(testsupport::readFile((pictures / name).string()).substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
    }
    // Exactly three files, so no extra screen or step was captured.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pictures), std::filesystem::directory_iterator()), 3);

    // Only the first request is a GET; every later step is a POST to the link from the page
    // before.
    EXPECT_EQ(pathsOf(filing().requests()),
              (std::vector<std::string>{"GET /u/0", "POST /login", "POST /menu", "POST /yuc080", "POST /yuc090",
                                        "POST /u/10", "POST /upload"}));
    const auto requests = filing().requests();
    ASSERT_TRUE(find(requests, "/login"));
    // Each body carries the previous page's token. T3 is not among these because it goes with the
    // signed challenge to /yuc080, and T4 from that answer goes to /yuc090.
    EXPECT_EQ(find(requests, "/login")->body, "oStHktgInf=T1");
    EXPECT_EQ(find(requests, "/menu")->body, "oStHktgInf=T2");
    EXPECT_EQ(find(requests, "/yuc090")->body, "oStHktgInf=T4");
    EXPECT_EQ(find(requests, "/u/10")->body, "oStHktgInf=T5");
    const RecordedRequest* upload = find(requests, "/upload");
    ASSERT_TRUE(upload);
    // The upload is multipart, so the token and the report are only searched for inside the body,
    // not matched whole.
    EXPECT_NE(upload->body.find("name=\"oStHktgInf\""), std::string::npos);
    EXPECT_NE(upload->body.find("T6"), std::string::npos);
    EXPECT_NE(upload->body.find("<procedure_CD>RSH0010</procedure_CD>"), std::string::npos);
    // The challenge signed on the card, as the filing server received it.
    const RecordedRequest* login = find(requests, "/yuc080");
    ASSERT_TRUE(login);
    // The signed challenge follows T3 in the form, so the body must start with this prefix.
    const std::string prefix = "oStHktgInf=T3&oStRandomNumberCodeXMLFile=";
    ASSERT_EQ(login->body.rfind(prefix, 0), 0u) << login->body;
    // The remainder is form-encoded, and it is decoded before xmlsec1 checks it against the
    // "LOGIN" id.
    const std::string signedChallenge = formDecode(login->body.substr(prefix.size()));
    const XmlsecVerdict v = xmlsecVerify(signedChallenge, "LOGIN");
    EXPECT_TRUE(v.ok) << v.output;
    // One card login makes two requests to the signing server.
    ASSERT_EQ(signing().requests().size(), 2u);

    // The upload's result reported on the card route's summary: no user number in the request, so
    // the tax office follows the tax word.
    EXPECT_EQ(summariesOf(requests), (std::vector<std::string>{"GET /summary/card/9/R07/syotoku/01101/LOG-1"}));

    // What the launcher gets back: the upload result and the login to go on with.
    expectRun(r,
              {kv("AppProcessing", Value("20")), kv("ResultCode", Value(0)), kv("NoticeErrInfo", Value("")),
               kv("XMLResultData", Value(base64(uploadResult))), kv("ReceiptNo", Value("R-2026-1")),
               kv("ReceiptTime", Value("2026/12/13 09:00:00")), kv("TransferInfo", Value("T7")),
               kv("TetsuzukiID", Value("PROC-9"))},
              {"UserCertLoginViewController", "ProcessingViewController"});
}

// Signing a report with one signer: the signing password screen, the digest request, the card's
// signature checked by the signing server, and the signed report handed back, which xmlsec1 accepts.
TEST_F(ProcedureRoads, SignReportWithOneSigner) {
    // Signing roads use the signing card and the `true` card environment.
    const cardtest::SoftHsmCard card = cardtest::SoftHsmCard::signCard(dir.path());
    const std::string report = reportFixture();
    // Only a default answer is scripted; the checks below require that the filing server receives
    // nothing.
    filing().script({{"default", answer("<ok/>")}});
    const std::string request = signingRequest(report, "0");
    const std::string screens = script({signingPin()});
    const Value r = launch(resources, request, screens, cardtest::programCardEnvironment(card, true));

    // One signer makes a digest request and one signed request, at /password/1 and /password/2.
    EXPECT_EQ(signingPaths(), (std::vector<std::string>{"/password/1 digest", "/password/2 signed"}));
    EXPECT_TRUE(pathsOf(filing().requests()).empty());

    EXPECT_TRUE(summariesOf(filing().requests()).empty());

    // The expected ReceiveData reuses this value, so the exact signature bytes are checked by
    // xmlsec1 rather than by comparison.
    const Value signedXml = valueOf(r["ReceiveData"], "SignedXml");
    const std::string signedReport = decoded(signedXml);
    EXPECT_NE(signedReport.find("<procedure_CD>RSH0010</procedure_CD>"), std::string::npos);
    // Verifies the signature over the RSH0010 element of the report.
    const XmlsecVerdict v = xmlsecVerify(signedReport, "RSH0010");
    EXPECT_TRUE(v.ok) << v.output;
    expectRun(r,
              {kv("AppProcessing", Value("10")), kv("ResultCode", Value(0)), kv("NoticeErrInfo", Value("")),
               kv("SignedXml", signedXml), kv("NouzeiSyomeiFlg", Value(""))},  // one signer only
              {"SignedCertLoginViewController", "ProcessingViewController"});
}

// Fetching the reception result (from the card route's address after a card login): the result
// page with its notice lines ends the run; a page that offers the direct notice leads to it first,
// and its page ends the run. One case waits the real time before it asks for the result.
TEST_F(ProcedureRoads, ReceptionResult) {
    // Each ULA00020/ULA00030 pair is a label and its value. They come back in the same order in
    // ReceiveNoticeDetailList, and the time line's value also becomes ReceiptTime.
    const std::string lines = "<ULA00020>受付番号</ULA00020><ULA00030>R-30</ULA00030>"
                              "<ULA00020>受付日時</ULA00020><ULA00030>2026/12/13 10:00:00</ULA00030>"
                              "<ULA00020>手続名</ULA00020><ULA00030>所得税の確定申告</ULA00030>";
    // T8 is the token that comes back as TransferInfo in every case, including the one that
    // follows the direct notice.
    const std::string result = page("<XJB020>T8</XJB020><XU00S100/><XJB010>SU00S100</XJB010>" + lines);
    // The direct part adds a marker, a receipt number "D-1", a procedure "DT 2" with a space, and
    // the /direct link.
    const std::string direct =
        page("<XJB020>T8</XJB020><XU00S100/><XJB010>SU00S100</XJB010>" + lines + "<XJD470/><XJD500>D-1</XJD500>"
             "<XJD510>DT 2</XJD510><XJD550>" + filing().url("/direct") + "</XJD550>");
    // The notice page's own token T9 does not replace T8 in the result handed back.
    const std::string notice = page("<XJB020>T9</XJB020><XJB010>SU00S110</XJB010><XJC500>1</XJC500>");
    struct Case {
        const char* name;
        const char* transmissionType;
        std::string page;
        std::vector<std::string> paths;
        std::string directUrl;
        nlohmann::json summaryValues;  // added to the request
        std::string summary;
        bool realWait;
    };
    // TransmissionType "0" posts to /u/6 and "1" to /u/11. TaxType "3" gives "syouhi", "2" gives
    // "zoyo", and no TaxType gives "zoyo" too. In the card case "a/b c" becomes "a/b%20c": the
    // slash stays and the space is percent-encoded. In the direct case the expected DirectURL is
    // the /directKakutei address, not the /direct link the run posts to.
    const std::vector<Case> cases = {
        {"result only", "0", result, {"POST /u/6"}, "", {{"TaxType", "3"}}, "GET /summary/password/12/syouhi", false},
        {"card route, the real wait", "1", result, {"POST /u/11"}, "",
         {{"PastYearType", "2025"}, {"TaxType", "2"}, {"UserNo", "1234567890123456"}, {"TaxOfficeCode", "01101"},
          {"LogParameter", "a/b c"}},
         "GET /summary/card/12/2025/zoyo/1234567890123456/01101/a/b%20c", true},
        {"with the direct notice", "0", direct, {"POST /u/6", "POST /direct"}, filing().url("/directKakutei"),
         {{"PastYearType", "2025"}, {"UserNo", "1234567890123456"}, {"LogParameter", ""}},
         "GET /summary/password/12/2025/zoyo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // substr(5) drops the five characters "POST ", so "POST /u/6" gives "/u/6".
        const std::string resultPath = c.paths.front().substr(5);
        // The /direct route is always present; only the direct case's page links to it.
        filing().script({{"routes", {{resultPath, answer(c.page)}, {"/direct", answer(notice)}}},
                         {"default", answer("<ok/>")}});
        nlohmann::json request = nlohmann::json::array({{"AppProcessing", "30"},
                                                        {"TransmissionType", c.transmissionType},
                                                        {"TransferInfo", "L0"},
                                                        {"ReceiptNo", "R-30"},
                                                        {"TetsuzukiID", "PROC-3"}});
        // nlohmann::json objects iterate in sorted key order, so the added pairs follow
        // alphabetically after the fixed ones, not as written.
        for (const auto& [k, v] : c.summaryValues.items()) request.push_back({k, v});
        std::map<std::string, std::string> environment;
        // An empty value overrides launch's "0", and the real wait applies.
        if (c.realWait) environment["TORVANE_RECEPTION_RESULT_DELAY_MS"] = "";
        // "[]" scripts no screens; a reception result shows only the progress screen.
        const Value r = launch(resources, request.dump(), "[]", environment);
        EXPECT_EQ(pathsOf(filing().requests()), c.paths);
        EXPECT_EQ(summariesOf(filing().requests()), (std::vector<std::string>{c.summary}));
        const auto requests = filing().requests();
        ASSERT_TRUE(find(requests, resultPath));
        // The body takes the launcher's TransferInfo, ReceiptNo and TetsuzukiID, so it is the same
        // in every case.
        EXPECT_EQ(find(requests, resultPath)->body, "oStHktgInf=L0&oStUkeNum=R-30&oStTtdkId=PROC-3");
        if (!c.directUrl.empty()) {
            ASSERT_TRUE(find(requests, "/direct"));
            // The token comes from the result page, and the direct numbers are form-encoded: "DT
            // 2" goes out as "DT+2".
            EXPECT_EQ(find(requests, "/direct")->body, "oStHktgInf=T8&oStUkeNum=D-1&oStTtdkId=DT+2");
        }

        const bool withDirect = !c.directUrl.empty();
        // Reception results always hand back an empty TetsuzukiID and XMLResultData; the direct
        // fields are empty strings when there is no direct notice.
        expectRun(r,
                  {kv("AppProcessing", Value("30")), kv("DisagreementErrorFlg", Value("0")), kv("ResultCode", Value(0)),
                   kv("NoticeErrInfo", Value("")),
                   kv("ReceiveNoticeDetailList",
                      Value(A{kv("受付番号", Value("R-30")), kv("受付日時", Value("2026/12/13 10:00:00")),
                              kv("手続名", Value("所得税の確定申告"))})),
                   kv("TransferInfo", Value("T8")), kv("DirectReceiptNo", Value(withDirect ? "D-1" : "")),
                   kv("DirectURL", Value(c.directUrl)), kv("DirectTetsuzukiID", Value(withDirect ? "DT 2" : "")),
                   kv("ReceiptNo", Value("R-30")), kv("ReceiptTime", Value("2026/12/13 10:00:00")),
                   kv("TetsuzukiID", Value("")), kv("XMLResultData", Value(""))},
                  {"ProcessingViewController"});
    }
}

// Sending with a password login: the login posts the number and password to the page's link; then
// either the menu, the upload and its result, or the server's "login expired" message, which ends
// the run with its own code.
TEST_F(ProcedureRoads, SendWithPasswordLogin) {
    const std::string report = reportFixture();
    const std::string uploadResult =
        uploadResultPage("P7", "R-2026-2", "PROC-8", "2026/12/13 11:00:00");
    // The page's message carries its own code, yet the run returns 400023 and a different notice
    // text.
    const std::string expired =
        page("<XJB010>SU00S190</XJB010><XOC020>HUU0023E ログインの有効期限が切れました。</XOC020>");
    struct Case {
        const char* name;
        std::string afterLogin;
        std::vector<std::string> paths;
        std::int64_t resultCode;
        std::vector<std::string> summaries;
    };
    // After an expired login the run stops at /login and makes no summary request.
    const std::vector<Case> cases = {
        {"upload", page("<XBB010/><XBB020>P5</XBB020>"),
         {"GET /u/1", "POST /login", "POST /u/5", "POST /upload"}, 0,
         {"GET /summary/password/9/R06/zoyo/1234567890123456/01101/LOG-2"}},
        {"login expired", expired, {"GET /u/1", "POST /login"}, 400023, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The password route starts with a GET of /u/1, where the card route starts at /u/0.
        filing().script(
            {{"routes",
              {{"/u/1", answer(passwordLoginPage("P1"))},
               {"/login", answer(c.afterLogin)},
               {"/u/5", answer(uploadPage("P6"))},
               {"/upload", answer(uploadResult)}}},
             {"default", answer("<ok/>")}});
        // There is no TaxType, so the summary says "zoyo"; a non-empty LogParameter puts the user
        // number and tax office into it.
        const std::string request = nlohmann::json::array({{"AppProcessing", "20"},
                                                           {"TransmissionType", "0"},
                                                           {"TransferInfo", ""},
                                                           {"UserNo", "1234567890123456"},
                                                           {"SignedXml", base64(report)},
                                                           {"PastYearType", "R06"},
                                                           {"TaxOfficeCode", "01101"},
                                                           {"LogParameter", "LOG-2"}})
                                        .dump();
        const std::string screens = script({passwordLogin()});
        const Value r = launch(resources, request, screens, {});

        EXPECT_EQ(pathsOf(filing().requests()), c.paths);
        EXPECT_EQ(summariesOf(filing().requests()), c.summaries);
        const auto requests = filing().requests();
        ASSERT_TRUE(find(requests, "/login"));
        // The login posts the page's token, the request's UserNo and the password typed on the
        // screen, in that order.
        EXPECT_EQ(find(requests, "/login")->body,
                  "oStHktgInf=P1&oStInputUserId=1234567890123456&oStInputPwd=pass4word9Qz");
        const std::vector<std::string> pages = {"InputPasswordViewController", "ProcessingViewController"};
        if (c.resultCode == 0) {
            const RecordedRequest* upload = find(requests, "/upload");
            ASSERT_TRUE(upload);
            EXPECT_NE(upload->body.find("<procedure_CD>RSH0010</procedure_CD>"), std::string::npos);
            // P5 comes from the page /login answered with.
            EXPECT_EQ(find(requests, "/u/5")->body, "oStHktgInf=P5");
            expectRun(r,
                      {kv("AppProcessing", Value("20")), kv("ResultCode", Value(0)), kv("NoticeErrInfo", Value("")),
                       kv("XMLResultData", Value(base64(uploadResult))), kv("ReceiptNo", Value("R-2026-2")),
                       kv("ReceiptTime", Value("2026/12/13 11:00:00")), kv("TransferInfo", Value("P7")),
                       kv("TetsuzukiID", Value("PROC-8"))},
                      pages);
        } else {
            // On failure every key is still present, and everything except the code and notice is
            // empty.
            expectRun(r,
                      {kv("AppProcessing", Value("20")), kv("ResultCode", Value(400023)),
                       kv("NoticeErrInfo", Value("ログインの有効期限が切れました。再度ログインしてください。<BR>（TA-EM400023）")),
                       kv("XMLResultData", Value("")), kv("ReceiptNo", Value("")), kv("ReceiptTime", Value("")),
                       kv("TransferInfo", Value("")), kv("TetsuzukiID", Value(""))},
                      pages);
        }
    }
}

// Sending with a login handed over by the launcher: no login screen, the upload page of the route
// is asked for at once; a resend hands the launcher's token to the server and marks the upload as
// a resend, and the result page ends the run.
TEST_F(ProcedureRoads, SendWithExistingLogin) {
    const std::string report = reportFixture();
    const std::string uploadResult =
        uploadResultPage("L9", "R-2026-7", "PROC-7", "2026/12/13 12:00:00");
    struct Case {
        const char* name;
        const char* transmissionType;
        const char* sendRequestType;
        std::string sendPage;
        std::string sendBody;
        std::string summary;
    };
    // A first send ("1") posts an empty token even though TransferInfo is "L5"; a resend ("2")
    // posts "L5". The card route uses /u/10 and the password route /u/5, and only the route word
    // changes in the summary.
    const std::vector<Case> cases = {
        {"password route", "0", "1", "/u/5", "oStHktgInf=", "GET /summary/password/9/2024/zoyo"},
        {"password route, resend", "0", "2", "/u/5", "oStHktgInf=L5", "GET /summary/password/9/2024/zoyo"},
        {"card route, resend", "1", "2", "/u/10", "oStHktgInf=L5", "GET /summary/card/9/2024/zoyo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the send page and the upload are routed; any other request shows up in the path
        // check below.
        filing().script(
            {{"routes",
              {{c.sendPage, answer(uploadPage("L6"))},
               {"/upload", answer(uploadResult)}}},
             {"default", answer("<ok/>")}});
        const std::string request = nlohmann::json::array({{"AppProcessing", "20"},
                                                           {"TransmissionType", c.transmissionType},
                                                           {"SendRequestType", c.sendRequestType},
                                                           {"TransferInfo", "L5"},
                                                           {"UserNo", "1234567890123456"},
                                                           {"SignedXml", base64(report)},
                                                           {"PastYearType", "2024"},
                                                           {"TaxType", "2"},
                                                           {"TaxOfficeCode", "01101"},
                                                           {"LogParameter", ""}})
                                        .dump();
        // No screens are scripted, since no login is asked for.
        const Value r = launch(resources, request, "[]", {});

        EXPECT_EQ(pathsOf(filing().requests()), (std::vector<std::string>{"POST " + c.sendPage, "POST /upload"}));
        // An empty log parameter leaves out the user number and the tax office.
        EXPECT_EQ(summariesOf(filing().requests()), (std::vector<std::string>{c.summary}));
        const auto requests = filing().requests();
        ASSERT_TRUE(find(requests, c.sendPage));
        EXPECT_EQ(find(requests, c.sendPage)->body, c.sendBody);
        const RecordedRequest* upload = find(requests, "/upload");
        ASSERT_TRUE(upload);
        EXPECT_NE(upload->body.find("L6"), std::string::npos);
        EXPECT_NE(upload->body.find("<procedure_CD>RSH0010</procedure_CD>"), std::string::npos);
        // Every upload names oStSendFileSel; oStRetransmissionInf appears exactly when
        // SendRequestType is "2".
        EXPECT_NE(upload->body.find("name=\"oStSendFileSel\""), std::string::npos);
        EXPECT_EQ(upload->body.find("name=\"oStRetransmissionInf\"") != std::string::npos,
                  std::string(c.sendRequestType) == "2");
        // No signing happens on this road, not even on the card route.
        EXPECT_EQ(signing().requests().size(), 0u);

        expectRun(r,
                  {kv("AppProcessing", Value("20")), kv("ResultCode", Value(0)), kv("NoticeErrInfo", Value("")),
                   kv("XMLResultData", Value(base64(uploadResult))), kv("ReceiptNo", Value("R-2026-7")),
                   kv("ReceiptTime", Value("2026/12/13 12:00:00")), kv("TransferInfo", Value("L9")),
                   kv("TetsuzukiID", Value("PROC-7"))},
                  {"ProcessingViewController"});
    }
}

// Signing a report that two people sign: after the first signature the question page's OK leads
// to the signing password screen again, and the second signature is made on the signed report
// without a new digest request; the report handed back carries both signatures.
TEST_F(ProcedureRoads, SignReportWithTwoSigners) {
    const cardtest::SoftHsmCard card = cardtest::SoftHsmCard::signCard(dir.path());
    const std::string report = reportFixture();
    filing().script({{"default", answer("<ok/>")}});
    const std::string request = signingRequest(report, "1");
    // PIN, OK on the question page, then PIN again for the second signer.
    const std::string screens = script({signingPin(), messageOk(), signingPin()});
    const Value r = launch(resources, request, screens, cardtest::programCardEnvironment(card, true));

    // There is one digest request, then two signed requests at /password/5 and /password/6, not
    // the one-signer /password/2.
    EXPECT_EQ(signingPaths(),
              (std::vector<std::string>{"/password/1 digest", "/password/5 signed", "/password/6 signed"}));
    EXPECT_TRUE(pathsOf(filing().requests()).empty());

    EXPECT_TRUE(summariesOf(filing().requests()).empty());

    const Value signedXml = valueOf(r["ReceiveData"], "SignedXml");
    const std::string signedReport = decoded(signedXml);
    // The second signature is added to the already signed report, so both must be present.
    EXPECT_EQ(signatureCount(signedReport), 2u);
    const XmlsecVerdict v = xmlsecVerify(signedReport, "RSH0010");
    EXPECT_TRUE(v.ok) << v.output;
    // NouzeiSyomeiFlg is "1" only when the second signature was made.
    expectRun(r,
              {kv("AppProcessing", Value("10")), kv("ResultCode", Value(0)), kv("NoticeErrInfo", Value("")),
               kv("SignedXml", signedXml), kv("NouzeiSyomeiFlg", Value("1"))},
              {"SignedCertLoginViewController", "ProcessingViewController", "MessageViewController",
               "SignedCertLoginViewController", "ProcessingViewController"});
}

// The second signer declines: cancel on the question page after the first signature ends the run
// with success and the report signed once, without a second signature request.
TEST_F(ProcedureRoads, SignReportSecondSignerCancels) {
    const cardtest::SoftHsmCard card = cardtest::SoftHsmCard::signCard(dir.path());
    const std::string report = reportFixture();
    filing().script({{"default", answer("<ok/>")}});
    const std::string request = signingRequest(report, "1");
    // The question page is cancelled, so no second PIN screen is scripted.
    const std::string screens = script({signingPin(), screen("MessageViewController", {}, "cancelButton")});
    const Value r = launch(resources, request, screens, cardtest::programCardEnvironment(card, true));

    // There is no /password/6 request after the cancel.
    EXPECT_EQ(signingPaths(), (std::vector<std::string>{"/password/1 digest", "/password/5 signed"}));
    EXPECT_TRUE(pathsOf(filing().requests()).empty());

    EXPECT_TRUE(summariesOf(filing().requests()).empty());

    const Value signedXml = valueOf(r["ReceiveData"], "SignedXml");
    const std::string signedReport = decoded(signedXml);
    // The result is still a valid report, signed once.
    EXPECT_EQ(signatureCount(signedReport), 1u);
    const XmlsecVerdict v = xmlsecVerify(signedReport, "RSH0010");
    EXPECT_TRUE(v.ok) << v.output;
    expectRun(r,
              {kv("AppProcessing", Value("10")), kv("ResultCode", Value(0)), kv("NoticeErrInfo", Value("")),
               kv("SignedXml", signedXml), kv("NouzeiSyomeiFlg", Value(""))},
              {"SignedCertLoginViewController", "ProcessingViewController", "MessageViewController"});
}

// The server's "cannot continue" screen while fetching the reception result: the retry page shows
// the server's message; cancel there ends the run with the failure code and no result, OK asks
// for the result again and its page ends the run.
TEST_F(ProcedureRoads, ReceptionResultCannotContinue) {
    // This page has no procedure-name line, so the expected detail list has two entries.
    const std::string result =
        page("<XJB020>T8</XJB020><XU00S100/><XJB010>SU00S100</XJB010>"
             "<ULA00020>受付番号</ULA00020><ULA00030>R-31</ULA00030>"
             "<ULA00020>受付日時</ULA00020><ULA00030>2026/12/13 10:30:00</ULA00030>");
    struct Case {
        const char* button;
        std::vector<std::string> paths;
        std::int64_t resultCode;
        std::vector<std::string> pages;
    };
    const std::vector<Case> cases = {
        {"cancelButton", {"POST /u/6"}, -1, {"ProcessingViewController", "MessageViewController"}},
        {"okButton", {"POST /u/6", "POST /u/6"}, 0,
         {"ProcessingViewController", "MessageViewController", "ProcessingViewController"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // The route holds two answers: the first POST gets the marker page, and the retry gets the
        // result.
        filing().script({{"routes", {{"/u/6", nlohmann::json::array({answer(page("<XU00S270/>")), answer(result)})}}},
                         {"default", answer("<ok/>")}});
        // There is no TransmissionType, so the password route's /u/6 and "password" summary apply.
        const std::string request = nlohmann::json::array({{"AppProcessing", "30"},
                                                           {"TransferInfo", "L0"},
                                                           {"ReceiptNo", "R-31"},
                                                           {"TetsuzukiID", "PROC-3"}})
                                        .dump();
        // The only scripted screen is the message page, with this case's button.
        const std::string screens = script({screen("MessageViewController", {}, c.button)});
        const Value r = launch(resources, request, screens, {});
        EXPECT_EQ(pathsOf(filing().requests()), c.paths);
        // The retry repeats the first request's body exactly.
        for (const auto& q : filing().requests()) {
            if (q.path == "/u/6") {
                EXPECT_EQ(q.body, "oStHktgInf=L0&oStUkeNum=R-31&oStTtdkId=PROC-3");
            }
        }
        if (c.resultCode == 0) {
            // The summary is sent only after a result arrives.
            EXPECT_EQ(summariesOf(filing().requests()), (std::vector<std::string>{"GET /summary/password/12/zoyo"}));
            expectRun(r,
                      {kv("AppProcessing", Value("30")), kv("DisagreementErrorFlg", Value("0")),
                       kv("ResultCode", Value(0)), kv("NoticeErrInfo", Value("")),
                       kv("ReceiveNoticeDetailList", Value(A{kv("受付番号", Value("R-31")),
                                                              kv("受付日時", Value("2026/12/13 10:30:00"))})),
                       kv("TransferInfo", Value("T8")), kv("DirectReceiptNo", Value("")), kv("DirectURL", Value("")),
                       kv("DirectTetsuzukiID", Value("")), kv("ReceiptNo", Value("R-31")),
                       kv("ReceiptTime", Value("2026/12/13 10:30:00")), kv("TetsuzukiID", Value("")),
                       kv("XMLResultData", Value(""))},
                      c.pages);
        } else {
            // No result to hand back.
            EXPECT_TRUE(summariesOf(filing().requests()).empty());
            // On cancel, ReceiveData holds just these two pairs, not even AppProcessing.
            expectRun(r, {kv("ResultCode", Value(-1)), kv("NoticeErrInfo", Value(""))}, c.pages);
        }
    }
}

// A password login the server answers with the password change or the number registration
// screen: the screen is filled, its request carries the page's token and the entries, and OK on
// the following message page goes on to the upload, whose result ends the run.
TEST_F(ProcedureRoads, PasswordLoginLeadsToChangeOrRegistration) {
    const std::string report = reportFixture();
    const std::string uploadResult =
        uploadResultPage("C7", "R-2026-3", "PROC-6", "2026/12/13 13:00:00");
    struct Case {
        const char* name;
        std::string loginAnswer;
        nlohmann::json screen;
        std::string requestPath;
        std::string requestBody;
    };
    // The run posts to /u/3 or /u/4 rather than to the page's /x link. Each body is the page's
    // token C2, then the typed entries in screen order. The field name
    // "correntPasswordSecureTextField" is used as the program names it.
    const std::vector<Case> cases = {
        {"password change", page("<XCB010/><XCB020>C2</XCB020><XCC110>" + filing().url("/x") + "</XCC110>"),
         screen("ChangePasswordViewController", {{"correntPasswordSecureTextField", "pass4word9Qz"},
                                                 {"updatePasswordSecureTextField", "newPass7word2Xy"},
                                                 {"checkUpdatePasswordSecureTextField", "newPass7word2Xy"}}),
         "/u/3", "oStHktgInf=C2&oStOldPwd=pass4word9Qz&oStNewPwd=newPass7word2Xy&oStNewPwdKknn=newPass7word2Xy"},
        {"number registration", page("<XSB010/><XSB020>C2</XSB020><XSC100>" + filing().url("/x") + "</XSC100>"),
         screen("AuthNumRegisterViewController", {{"authNumTextField", "123456"}, {"userNameTextField", "NORVOTARO"}}),
         "/u/4", "oStHktgInf=C2&oStNziPwd=123456&oStNziKnShmNm=NORVOTARO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The change or registration post is answered with the menu page whose token C5 goes to
        // /u/5.
        filing().script(
            {{"routes",
              {{"/u/1", answer(passwordLoginPage("C1"))},
               {"/login", answer(c.loginAnswer)},
               {c.requestPath, answer(page("<XBB010/><XBB020>C5</XBB020>"))},
               {"/u/5", answer(uploadPage("C6"))},
               {"/upload", answer(uploadResult)}}},
             {"default", answer("<ok/>")}});
        // With no PastYearType, TaxType, TaxOfficeCode or LogParameter, the summary is just
        // "password/9/zoyo".
        const std::string request = nlohmann::json::array({{"AppProcessing", "20"},
                                                           {"TransmissionType", "0"},
                                                           {"TransferInfo", ""},
                                                           {"UserNo", "1234567890123456"},
                                                           {"SignedXml", base64(report)}})
                                        .dump();
        // Login, then the change or registration screen, then OK on the following message page.
        const Value r = launch(resources, request, script({passwordLogin(), c.screen, messageOk()}), {});

        EXPECT_EQ(pathsOf(filing().requests()),
                  (std::vector<std::string>{"GET /u/1", "POST /login", "POST " + c.requestPath, "POST /u/5",
                                            "POST /upload"}));
        EXPECT_EQ(summariesOf(filing().requests()), (std::vector<std::string>{"GET /summary/password/9/zoyo"}));
        const auto requests = filing().requests();
        ASSERT_TRUE(find(requests, c.requestPath));
        EXPECT_EQ(find(requests, c.requestPath)->body, c.requestBody);
        ASSERT_TRUE(find(requests, "/u/5"));
        EXPECT_EQ(find(requests, "/u/5")->body, "oStHktgInf=C5");
        // The third page name is read back from the case's own screen script.
        expectRun(r,
                  {kv("AppProcessing", Value("20")), kv("ResultCode", Value(0)), kv("NoticeErrInfo", Value("")),
                   kv("XMLResultData", Value(base64(uploadResult))), kv("ReceiptNo", Value("R-2026-3")),
                   kv("ReceiptTime", Value("2026/12/13 13:00:00")), kv("TransferInfo", Value("C7")),
                   kv("TetsuzukiID", Value("PROC-6"))},
                  {"InputPasswordViewController", "ProcessingViewController", c.screen["screen"].get<std::string>(),
                   "ProcessingViewController", "MessageViewController", "ProcessingViewController"});
    }
}

// The certificate road: the taxpayer data shown for confirmation, the certificate document written
// from the request, signed on the card and uploaded; its receipt asks for the reception notice,
// whose page leads through the menu to the message page, and OK there sends the report with the
// login kept. A password login reaches it from the server's certificate screen; a reception
// result that says the filing data has not yet been received reaches it from its message page.
TEST_F(ProcedureRoads, CertificateRoad) {
    const cardtest::SoftHsmCard card = cardtest::SoftHsmCard::signCard(dir.path());
    const std::string report = reportFixture();
    // The receipt's token K3, receipt number and procedure PTE0010 go out in the /notice post.
    const std::string receipt =
        page("<XEB010/><XEB020>K3</XEB020><XEC120>" + filing().url("/notice") +
             "</XEC120><XEC130>R-CERT-1</XEC130><XEC140>PTE0010</XEC140>"
             "<XEC050>受付日時</XEC050><XEC060>2026/12/13 14:00:00</XEC060>");
    // The notice page links to /menu with token K4, and its receipt line is the only detail handed
    // back.
    const std::string notice = page("<XJB010/><XJB020>K4</XJB020><XU00S100/><XJC330>" + filing().url("/menu") +
                                    "</XJC330><ULA00020>受付番号</ULA00020><ULA00030>R-CERT-1</ULA00030>");
    const std::string uploadResult =
        uploadResultPage("K9", "R-2026-5", "PROC-5", "2026/12/13 14:05:00");
    // This page's line does not end up in the detail list. The "not yet received" case hands back
    // DisagreementErrorFlg "1".
    const std::string notYet =
        page("<XJB020>N1</XJB020><XU00S100/><XJB010>SU00S100</XJB010><XJC330>" + filing().url("/notyet") +
             "</XJC330><ULA00020>エラー情報</ULA00020>"
             "<ULA00030>電子申告等データはまだ受け付けられていません。</ULA00030>");
    // The certificate upload carries this page's token K2.
    const std::string certificateScreen =
        page("<XDB010/><XDB020>K2</XDB020><XDC100>" + filing().url("/certificate") + "</XDC100>");

    // Confirmation has no fields; it is only OK.
    const nlohmann::json confirm = screen("UserNumCheckViewController");
    // Each case's own pairs go first, then these. Both are objects, so each block is sorted by
    // key.
    const nlohmann::json taxpayer = {{"TransferInfo", ""},
                                     {"UserNo", "1234567890123456"},
                                     {"UserName", "申告 太郎"},
                                     {"UserLocation1", "東京都千代田区"},
                                     {"UserLocation2", "霞が関3-1-1"},
                                     {"TaxOfficeCode", "01101"},
                                     {"SignedXml", base64(report)}};
    struct Case {
        const char* name;
        nlohmann::json request;
        std::string screens;
        nlohmann::json routes;
        std::vector<std::string> paths;
        std::vector<std::string> pages;
        std::string certificatePost;  // the form that asks for the certificate screen, if any
        std::vector<std::string> summaries;
        A receiveData;
    };
    const Value uploaded(base64(uploadResult));
    // The password-login case makes summaries 15, 17 and 9, and the not-yet case adds 13 first. In
    // the not-yet case, the receipt fields, TetsuzukiID and XMLResultData come from the final
    // upload even though AppProcessing is "30".
    const std::vector<Case> cases = {
        {"password login",
         {{"AppProcessing", "20"}, {"TransmissionType", "0"}},
         script({passwordLogin(), confirm, signingPin(), messageOk()}),
         {{"/u/1", answer(passwordLoginPage("K1"))},
          {"/login", answer(certificateScreen)}},
         {"GET /u/1", "POST /login"},
         {"InputPasswordViewController", "ProcessingViewController", "UserNumCheckViewController",
          "SignedCertLoginViewController", "ProcessingViewController", "MessageViewController",
          "ProcessingViewController"},
         "",
         {"GET /summary/password/15/zoyo", "GET /summary/password/17/zoyo", "GET /summary/password/9/zoyo"},
         {kv("AppProcessing", Value("20")), kv("ResultCode", Value(0)), kv("NoticeErrInfo", Value("")),
          kv("XMLResultData", uploaded), kv("ReceiptNo", Value("R-2026-5")),
          kv("ReceiptTime", Value("2026/12/13 14:05:00")), kv("TransferInfo", Value("K9")),
          kv("TetsuzukiID", Value("PROC-5"))}},
        {"not yet received",
         {{"AppProcessing", "30"}, {"ReceiptNo", "R-30"}, {"TetsuzukiID", "PROC-3"}},
         script({messageOk(), confirm, signingPin(), messageOk()}),
         {{"/u/6", answer(notYet)}, {"/notyet", answer(certificateScreen)}},
         {"POST /u/6", "POST /notyet"},
         {"ProcessingViewController", "MessageViewController", "UserNumCheckViewController",
          "SignedCertLoginViewController", "ProcessingViewController", "MessageViewController",
          "ProcessingViewController"},
         "oStHktgInf=N1",
         {"GET /summary/password/13/zoyo", "GET /summary/password/15/zoyo", "GET /summary/password/17/zoyo",
          "GET /summary/password/9/zoyo"},
         {kv("AppProcessing", Value("30")), kv("DisagreementErrorFlg", Value("1")), kv("ResultCode", Value(0)),
          kv("NoticeErrInfo", Value("")), kv("ReceiveNoticeDetailList", Value(A{kv("受付番号", Value("R-CERT-1"))})),
          kv("TransferInfo", Value("K9")), kv("DirectReceiptNo", Value("")), kv("DirectURL", Value("")),
          kv("DirectTetsuzukiID", Value("")), kv("ReceiptNo", Value("R-2026-5")),
          kv("ReceiptTime", Value("2026/12/13 14:05:00")), kv("TetsuzukiID", Value("PROC-5")),
          kv("XMLResultData", uploaded)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signing().script({});
        // Routes is a JSON object, so assigning the shared routes adds keys; a case with the same
        // key would be overwritten.
        nlohmann::json routes = c.routes;
        routes["/certificate"] = answer(receipt);
        routes["/notice"] = answer(notice);
        routes["/menu"] = answer(page("<XBB010/><XBB020>K5</XBB020>"));
        routes["/u/5"] = answer(uploadPage("K6"));
        routes["/upload"] = answer(uploadResult);
        filing().script({{"routes", routes}, {"default", answer("<ok/>")}});
        nlohmann::json request = nlohmann::json::array();
        for (const auto& [k, v] : c.request.items()) request.push_back({k, v});
        for (const auto& [k, v] : taxpayer.items()) request.push_back({k, v});
        const Value r = launch(resources, request.dump(), c.screens, cardtest::programCardEnvironment(card, true));

        std::vector<std::string> paths = c.paths;
        // Every case ends with the same five posts: certificate, notice, menu, upload page and
        // upload.
        for (const char* p : {"POST /certificate", "POST /notice", "POST /menu", "POST /u/5", "POST /upload"})
            paths.push_back(p);
        EXPECT_EQ(pathsOf(filing().requests()), paths);
        EXPECT_EQ(summariesOf(filing().requests()), c.summaries);
        // The certificate is signed with one digest request at /password/7 and one signed request
        // at /password/8.
        EXPECT_EQ(signingPaths(), (std::vector<std::string>{"/password/7 digest", "/password/8 signed"}));

        const auto requests = filing().requests();
        if (!c.certificatePost.empty()) {
            ASSERT_TRUE(find(requests, "/notyet"));
            EXPECT_EQ(find(requests, "/notyet")->body, c.certificatePost);
        }
        // The certificate document: the taxpayer's data, signed on the card, uploaded with the token.
        const RecordedRequest* upload = find(requests, "/certificate");
        ASSERT_TRUE(upload);
        // The certificate is pulled out of the multipart body's text/xml part.
        const std::string certificate = uploadedDocument(upload->body);
        EXPECT_NE(certificate.find("<NOZEISHA_NM ID=\"NOZEISHA_NM\">申告 太郎</NOZEISHA_NM>"), std::string::npos)
            << certificate;
        // This is the office name the program must write for tax office code 01101.
        EXPECT_NE(certificate.find("<gen:zeimusho_NM>麹町税務署</gen:zeimusho_NM>"), std::string::npos);
        const XmlsecVerdict v = xmlsecVerify(certificate, "PTE0010");
        EXPECT_TRUE(v.ok) << v.output;
        // The multipart field's value must be exactly K2, the certificate screen's token, between
        // the blank line and the next line break.
        EXPECT_NE(upload->body.find("name=\"oStHktgInf\"\r\n\r\nK2\r\n"), std::string::npos) << upload->body;
        // The notice asked for with the receipt's token and numbers; the menu with the notice's token.
        ASSERT_TRUE(find(requests, "/notice"));
        // K3, R-CERT-1 and PTE0010 all come from the receipt page, not from the request.
        EXPECT_EQ(find(requests, "/notice")->body, "oStHktgInf=K3&oStUkeNum=R-CERT-1&oStTtdkId=PTE0010");
        ASSERT_TRUE(find(requests, "/menu"));
        EXPECT_EQ(find(requests, "/menu")->body, "oStHktgInf=K4");
        ASSERT_TRUE(find(requests, "/u/5"));
        EXPECT_EQ(find(requests, "/u/5")->body, "oStHktgInf=K5");
        const RecordedRequest* send = find(requests, "/upload");
        ASSERT_TRUE(send);
        EXPECT_NE(send->body.find("<procedure_CD>RSH0010</procedure_CD>"), std::string::npos);
        // The report upload uses K6 from the upload page, as on the other sending roads.
        EXPECT_NE(send->body.find("K6"), std::string::npos);

        expectRun(r, c.receiveData, c.pages);
    }
}

// Taxpayer data that cannot go into a certificate: the server's certificate screen leads to the
// message of the failed check instead of the confirmation, OK there ends the run, and nothing is
// signed or sent.
TEST_F(ProcedureRoads, CertificateRoadWithFaultyTaxpayerData) {
    struct Case {
        const char* name;
        const char* key;
        const char* value;
        const char* notice;
    };
    // One key at a time is broken: an empty address, a name of 21 characters, or an office code
    // 99999.
    const std::vector<Case> cases = {
        {"no address", "UserLocation1", "", "住所（1行目）が指定されていません。<BR>（TA-EM206603）"},
        {"name too long", "UserName", "あいうえおかきくけこさしすせそたちつてとな",
         "氏名又は名称は20文字以内で指定してください。<BR>（TA-EM206607）"},
        {"unknown tax office", "TaxOfficeCode", "99999", "提出先の税務署を特定できません。<BR>（TA-EM206610）"},
    };
    const std::string report = reportFixture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        filing().script(
            {{"routes",
              {{"/u/1", answer(passwordLoginPage("F1"))},
               {"/login", answer(page("<XDB010/><XDB020>F2</XDB020><XDC100>" + filing().url("/certificate") +
                                      "</XDC100>"))}}},
             {"default", answer("<ok/>")}});
        // UserLocation2 is never given. std::map iterates sorted, so the pairs go out as
        // TaxOfficeCode, UserLocation1, UserName.
        std::map<std::string, std::string> data = {{"UserName", "申告 太郎"},
                                                   {"UserLocation1", "東京都千代田区"},
                                                   {"TaxOfficeCode", "01101"}};
        // Replaces just the one value this case tests.
        data[c.key] = c.value;
        nlohmann::json request = nlohmann::json::array({{"AppProcessing", "20"},
                                                        {"TransmissionType", "0"},
                                                        {"TransferInfo", ""},
                                                        {"UserNo", "1234567890123456"},
                                                        {"SignedXml", base64(report)}});
        for (const auto& [k, v] : data) request.push_back({k, v});
        const std::string screens = script({passwordLogin(), messageOk()});
        const Value r = launch(resources, request.dump(), screens, {});

        // The run stops after the login: no certificate post and no summary.
        EXPECT_EQ(pathsOf(filing().requests()), (std::vector<std::string>{"GET /u/1", "POST /login"}));
        EXPECT_TRUE(summariesOf(filing().requests()).empty());
        // Nothing is signed before the failed check.
        EXPECT_TRUE(signing().requests().empty());
        // The failure hands back only ResultCode -1 and the case's notice.
        expectRun(r, {kv("ResultCode", Value(-1)), kv("NoticeErrInfo", Value(c.notice))},
                  {"InputPasswordViewController", "ProcessingViewController", "MessageViewController"});
    }
}
