// The HTTP client against the filing-server peer: request forms on the wire, outcomes, failures,
// cookies and usage summaries.

#include <gtest/gtest.h>

#include <functional>

#include "FilingServerPeer.h"
#include "FirstRequest.h"
#include "NetworkManager.h"
#include "NetworkTestSupport.h"
#include "ServerAddresses.h"
#include "platform/Text.h"

using torvane::FormFields;
using torvane::NetworkManager;
using namespace testpeer;

namespace {

// This is the delimiter as it appears inside a multipart body: "--" plus the 27-dash boundary from
// the Content-Type header, hence 29 dashes.
const std::string kDelimiter = std::string(29, '-') + "7d6232113029c";
// The document mixes non-ASCII text, a yen sign and an XML entity. The uploads must carry its
// decoded bytes unchanged, with no escaping.
const std::string kDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATA id=\"a\">申告 ¥ &amp;</DATA>";

std::string base64(const std::string& s) { return platform::text::base64Encode(s); }

// A text part as the builders lay it out: delimiter, CRLF, disposition, blank line, content, CRLF.
// Parts follow one another with nothing in between.
std::string part(const std::string& name, const std::string& content) {
    return kDelimiter + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + content + "\r\n";
}
// The file part always comes last. The document is followed by an extra CRLF before the closing
// delimiter and its "--", which matches the "\r\n\r\n\r\n\r\n" seen for an empty document.
std::string documentPart(const std::string& name) {
    return kDelimiter + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"raisho.xtx\"\r\nContent-Type: text/xml\r\n\r\n" + kDocument + "\r\n\r\n" + kDelimiter + "--";
}

}  // namespace

class FilingServer : public ::testing::Test {
protected:
    // The peer is started once per suite, not per test. A start failure is kept in `error_` rather
    // than asserted here, so that each test reports it from SetUp.
    static void SetUpTestSuite() {
        peer_ = new FilingServerPeer;
        up_ = peer_->start(&error_);
    }
    static void TearDownTestSuite() {
        // The peer is stopped before it is deleted, and the pointer is cleared so a later suite
        // starts from null.
        peer_->stop();
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        // This stops the test before any request is made when the suite's peer did not come up.
        ASSERT_TRUE(up_) << error_;
        torvane::NetworkSettings s;
        // Trusting the peer's CA and naming its loopback host and port as a filing server are both
        // needed: TLS checks and the redirect rules depend on them.
        s.extraCaFile = peer_->caFile();
        s.filingServerHosts = {"127.0.0.1:" + std::to_string(peer_->port())};
        network.setSettings(s);
        network.setDelagete(delegate);
        network.setRunFrame(frame);
        // A catch-all 200 script also forgets the requests recorded so far, so each test starts
        // with an empty record on the peer.
        peer_->script({{"default", {{"status", 200}, {"body", "<ok>了</ok>"}}}});
    }

    // Runs one request and returns the record of it, once the delegate has heard of it.
    RecordedRequest sendAndRecord(const std::function<void()>& send) {
        // Counting outcomes before sending makes the wait target the reply to this request, not
        // one already heard.
        const auto before = delegate->outcomes().size();
        send();
        EXPECT_TRUE(delegate->waitFor(before + 1));
        // The peer's record is waited for separately from the delegate's outcome.
        EXPECT_TRUE(peer_->waitForRequests(1));
        auto all = peer_->requests();
        // An empty default record lets the caller's field checks fail on their own instead of
        // calling back() on an empty vector.
        return all.empty() ? RecordedRequest{} : all.back();
    }

    // Runs one request and returns the outcome the delegate got.
    Outcome nextOutcome(const std::function<void()>& send) {
        const auto before = delegate->outcomes().size();
        send();
        EXPECT_TRUE(delegate->waitFor(before + 1));
        auto all = delegate->outcomes();
        // When no new outcome arrived in time, a default Outcome is returned so the caller's kind
        // check fails instead of reading an older outcome.
        return all.size() > before ? all.back() : Outcome{};
    }

    // These statics are shared by every test in the suite. They are set in SetUpTestSuite, before
    // any fixture instance exists.
    static FilingServerPeer* peer_;
    static bool up_;
    static std::string error_;
    NetworkManager network;
    // The manager is given these shared pointers in SetUp. Tests read the outcomes and opened
    // pages back from them.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<RecordingRunFrame> frame = std::make_shared<RecordingRunFrame>();
};

FilingServerPeer* FilingServer::peer_ = nullptr;
bool FilingServer::up_ = false;
std::string FilingServer::error_;

TEST_F(FilingServer, EveryRequestFormReachesTheServerAsBuilt) {
    // The document is stored as base64 under "SignedXml" in both the receive data and the send
    // data, so either multipart builder finds it.
    frame->receiveData["SignedXml"] = base64(kDocument);
    frame->sendData["SignedXml"] = base64(kDocument);
    const std::string form = "application/x-www-form-urlencoded";
    struct Case {
        const char* name;
        std::function<void(NetworkManager&, const std::string&)> send;
        std::string method;
        std::optional<std::string> contentType;  // nullopt: not checked
        bool formHeaders;                        // Accept and Accept-Language set
        std::string body;
    };
    // Each field tests one rule. "+/=" and "&=" are escaped, and spaces become "+". A value of
    // exactly "HktgInf" becomes "oStHktgInf", while "HktgInf " with a trailing space is kept. An
    // empty value gives "empty=", and kana become their UTF-8 escapes.
    const FormFields fields{{"oStHktgInf", "T0K+/="}, {"oStName", "a b&c=d"}, {"yen", "¥100￥"}, {"h", "HktgInf"},
                            {"near", "HktgInf "}, {"empty", ""}, {"kana", "あ"}};
    const std::vector<Case> cases = {
        {"form post", [&](NetworkManager& n, const std::string& u) { n.requestWithDictionary(fields, u); }, "POST", form,
         true,
         "oStHktgInf=T0K%2B%2F%3D&oStName=a+b%26c%3Dd&yen=%5C100%EF%BF%A5&h=oStHktgInf&near=HktgInf+&empty=&kana=%E3%81%82"},
        {"form post without fields", [](NetworkManager& n, const std::string& u) { n.requestWithDictionary(std::nullopt, u); },
         "POST", form, true, ""},
        {"card-login form", [](NetworkManager& n, const std::string& u) {
             // The card-login form is encoded like the plain form, but its Content-Type adds
             // ";charset=UTF-8".
             n.requestWithDictionaryMyNumberCardLogin(FormFields{{"oStHktgInf", "t"}, {"oStRandomNumberCodeXMLFile", "<x/>"}}, u);
         }, "POST", form + ";charset=UTF-8", true, "oStHktgInf=t&oStRandomNumberCodeXMLFile=%3Cx%2F%3E"},
        {"certificate upload", [](NetworkManager& n, const std::string& u) {
             // Only oStHktgInf is carried into the upload, so "other" is dropped. Its value goes
             // in raw ("TOKEN+1", not escaped), followed by the document under "oStEcertFileSel".
             n.requestMultiPart(FormFields{{"other", "x"}, {"oStHktgInf", "TOKEN+1"}}, u);
         }, "POST", "multipart/form-data; boundary=" + std::string(27, '-') + "7d6232113029c", true,
         part("oStHktgInf", "TOKEN+1") + documentPart("oStEcertFileSel")},
        {"report upload, resend", [](NetworkManager& n, const std::string& u) {
             // Send type "2" adds an "oStRetransmissionInf" part with value "1". Types "1" and
             // nullopt add no such part, as the next two cases show.
             n.requestMultiPartSendData(FormFields{{"oStHktgInf", "TOKEN+1"}}, u, std::string("2"));
         }, "POST", std::nullopt, true,
         part("oStHktgInf", "TOKEN+1") + part("oStRetransmissionInf", "1") + documentPart("oStSendFileSel")},
        {"report upload", [](NetworkManager& n, const std::string& u) {
             n.requestMultiPartSendData(FormFields{{"oStHktgInf", "TOKEN+1"}}, u, std::string("1"));
         }, "POST", std::nullopt, true, part("oStHktgInf", "TOKEN+1") + documentPart("oStSendFileSel")},
        {"report upload without send type", [](NetworkManager& n, const std::string& u) {
             n.requestMultiPartSendData(FormFields{{"oStHktgInf", ""}}, u, std::nullopt);
         }, "POST", std::nullopt, true, part("oStHktgInf", "") + documentPart("oStSendFileSel")},
        {"signing post", [](NetworkManager& n, const std::string& u) {
             // The signing post sends its bytes exactly as given, NUL, CR LF and 0xFF included,
             // under the form content type with no escaping.
             n.requestWithShomei(platform::Bytes{0xAC, 0xED, 0x00, 0x05, 0x0D, 0x0A, 0xFF}, u);
         }, "POST", form, true, std::string("\xAC\xED\x00\x05\r\n\xFF", 7)},
        {"XML fetch", [](NetworkManager& n, const std::string& u) { n.requestXMLWithURL(u, std::nullopt); }, "GET",
         std::nullopt, false, ""},
        {"XML fetch with empty token", [](NetworkManager& n, const std::string& u) { n.requestXMLWithURL(u, std::string()); },
         "POST", std::nullopt, false, "oStHktgInf="},
        {"XML fetch with token", [](NetworkManager& n, const std::string& u) { n.requestXMLWithURL(u, std::string("a+b&c")); },
         "POST", std::nullopt, false, "oStHktgInf=a+b&c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer_->script({{"default", {{"status", 200}, {"body", "<ok/>"}}}});
        // The query "?x=1" must reach the server as part of the path, unchanged.
        auto r = sendAndRecord([&] { c.send(network, peer_->url("/norvo/step?x=1")); });
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, "/norvo/step?x=1");
        EXPECT_EQ(r.body, c.body);
        // Every request form, form or not, identifies itself with User-Agent "servlet".
        EXPECT_EQ(r.header("User-Agent"), "servlet");
        if (c.contentType) {
            EXPECT_EQ(r.header("Content-Type"), c.contentType);
        }
        if (c.formHeaders) {
            EXPECT_EQ(r.header("Accept"), "text/*, text/xml");
            EXPECT_EQ(r.header("Accept-Language"), "ja");
            // The four headers in the order they are set.
            std::vector<std::string> order;
            // Only the four headers the builder sets are collected, so headers added by the
            // transport don't affect the order check.
            for (const auto& [name, value] : r.headers)
                if (name == "Accept" || name == "Content-Type" || name == "Accept-Language" || name == "User-Agent")
                    order.push_back(name);
            EXPECT_EQ(order, (std::vector<std::string>{"Accept", "Content-Type", "Accept-Language", "User-Agent"}));
        } else {
            // XML fetches send no Accept-Language header.
            EXPECT_EQ(r.header("Accept-Language"), std::nullopt);
        }
        auto outcomes = delegate->outcomes();
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(outcomes.back().kind, Outcome::Success);
    }
}

TEST_F(FilingServer, ReplyBodyReachesTheDelegateOnAWorkerThread) {
    // A CRLF inside the reply and a trailing control byte check that the body reaches the delegate
    // byte for byte. The JSON content type shows the reply is passed on whatever it is labelled.
    const std::string reply = "<?xml version=\"1.0\"?><R>受付\r\n</R>\x01";
    peer_->script({{"default", {{"status", 200}, {"body", reply}, {"content_type", "application/json"}}}});
    network.requestXMLWithURL(peer_->url("/page"), std::nullopt);
    ASSERT_TRUE(delegate->waitFor(1));
    auto o = delegate->outcomes().front();
    EXPECT_EQ(o.kind, Outcome::Success);
    EXPECT_EQ(std::string(o.body.begin(), o.body.end()), reply);
    // The delegate runs on a thread other than the test's, so the tests wait on the delegate
    // instead of checking right after sending.
    EXPECT_NE(o.thread, std::this_thread::get_id());
    // A successful reply opens no page on the run frame.
    EXPECT_EQ(frame->pages(), 0);
}

// Statuses other than 200 end on the failure page with the share data reset to the launcher's token.
TEST_F(FilingServer, StatusOtherThan200ShowsTheFailurePage) {
    struct Case {
        int status;
        std::optional<std::string> transferInfo;
        std::string token;
    };
    // After a failed status, the token equals the TransferInfo in the send data. For example, 500
    // with "LAUNCHER" gives "LAUNCHER". When TransferInfo is absent (204) or empty (404), the
    // token is "".
    const std::vector<Case> cases = {{500, "LAUNCHER", "LAUNCHER"}, {204, std::nullopt, ""}, {404, "", ""},
                                     {302, "L", "L"}};
    int pages = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        if (c.transferInfo) frame->sendData["TransferInfo"] = *c.transferInfo;
        else frame->sendData.erase("TransferInfo");
        // The share data is first filled with "old" and other values, so the checks below show the
        // failure cleared them rather than never having set them.
        network.updateShareData(std::string("old"), std::string("XAB010"), peer_->url("/next"), std::string("m"));
        peer_->script({{"default", {{"status", c.status}, {"body", "<error/>"}}}});
        network.requestWithDictionary(FormFields{{"a", "b"}}, peer_->url("/post"));
        // The frame is not reset between cases, so the expected page count grows by one per case.
        ASSERT_TRUE(frame->waitForPages(++pages));
        EXPECT_EQ(network.getHktgInfo(), c.token);
        EXPECT_EQ(network.getScreenId(), std::nullopt);
        EXPECT_EQ(network.getLinkInfo(), std::nullopt);
        EXPECT_EQ(network.getMessageId(), std::nullopt);
    }
    // The page shows even without a delegate, and the delegate never hears of a failed status.
    network.setDelagete({});
    peer_->script({{"default", {{"status", 500}}}});
    network.requestXMLWithURL(peer_->url("/page"), std::nullopt);
    ASSERT_TRUE(frame->waitForPages(++pages));
    EXPECT_TRUE(delegate->outcomes().empty());
}

// A redirect is followed only to https on a configured filing-server host and port; elsewhere the
// request fails and the form, password included, never leaves for the other host.
TEST_F(FilingServer, RedirectsGoOnlyToTheFilingServer) {
    // Another server on loopback with a certificate of the same trusted CA.
    FilingServerPeer stranger;
    // The stranger copies the CA and server keys, so its certificate is trusted. Any refusal below
    // therefore comes from the host and port rule, not from TLS.
    for (const char* f : {"ca.pem", "ca.key", "server.pem", "server.key"})
        std::filesystem::copy_file(peer_->dir().file(f), stranger.dir().file(f));
    std::string error;
    // The stranger is a second peer on its own loopback port, started for this test only.
    ASSERT_TRUE(stranger.start(&error)) << error;
    const std::string port = std::to_string(peer_->port());
    // Builds a reply with the given status and a single Location header.
    auto redirect = [](int status, const std::string& to) {
        return nlohmann::json{{"status", status},
                              {"headers", nlohmann::json::array({nlohmann::json::array({"Location", to})})}};
    };
    nlohmann::json script;
    script["routes"]["/moved"] = redirect(302, "/final");
    // A 307 to the same origin given as an absolute https URL must be followed and must re-post
    // the form.
    script["routes"]["/repost"] = redirect(307, "https://127.0.0.1:" + port + "/final");
    script["routes"]["/see-other"] = redirect(303, "/final");
    // Same host and port but plain http: the downgrade is refused.
    script["routes"]["/downgrade"] = redirect(302, "http://127.0.0.1:" + port + "/final");
    script["routes"]["/other-port"] = redirect(307, stranger.url("/steal"));
    script["routes"]["/other-name"] = redirect(308, "https://localhost:" + port + "/final");
    // "/loop" redirects to itself, so only the redirect limit ends it.
    script["routes"]["/loop"] = redirect(302, "/loop");
    script["routes"]["/final"] = {{"status", 200}, {"body", "<final/>"}};
    peer_->script(script);
    stranger.script({{"default", {{"status", 200}, {"body", "<stolen/>"}}}});

    const FormFields login{{"oStUserId", "U1"}, {"oStInputPwd", "secret pw"}};
    struct Case {
        const char* name;
        std::function<void()> send;
        Outcome::Kind kind;
        std::int64_t code;               // for a failure
        std::string finalMethod;         // of the request that reached "/final", when one did
        std::string finalBody;
    };
    const std::vector<Case> cases = {
        {"relative, same server", [&] { network.requestXMLWithURL(peer_->url("/moved"), std::nullopt); },
         Outcome::Success, 0, "GET", ""},
        {"307 re-posts the form to the same server", [&] { network.requestWithDictionary(login, peer_->url("/repost")); },
         Outcome::Success, 0, "POST", "oStUserId=U1&oStInputPwd=secret+pw"},
        {"303 continues as a GET without the form", [&] { network.requestWithDictionary(login, peer_->url("/see-other")); },
         Outcome::Success, 0, "GET", ""},
        {"down to http", [&] { network.requestXMLWithURL(peer_->url("/downgrade"), std::nullopt); }, Outcome::XmlFailed,
         torvane::URLErrorUnsupportedURL, "", ""},
        {"307 to another loopback port", [&] { network.requestWithDictionary(login, peer_->url("/other-port")); },
         Outcome::HttpFailed, torvane::URLErrorBadServerResponse, "", ""},
        {"308 to a host name that is not configured", [&] { network.requestWithDictionary(login, peer_->url("/other-name")); },
         Outcome::HttpFailed, torvane::URLErrorBadServerResponse, "", ""},
        {"endless redirects", [&] { network.requestXMLWithURL(peer_->url("/loop"), std::nullopt); }, Outcome::XmlFailed,
         torvane::URLErrorHTTPTooManyRedirects, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Re-scripting forgets earlier records. Index 0 is then the redirecting request and index
        // 1 the request to "/final".
        peer_->script(script);  // forgets the requests recorded so far
        auto o = nextOutcome(c.send);
        // On a wrong kind, the error's description is printed to show why the request ended.
        ASSERT_EQ(o.kind, c.kind) << o.error.detail["NSLocalizedDescription"].stringValue();
        if (c.kind == Outcome::Success) {
            EXPECT_EQ(std::string(o.body.begin(), o.body.end()), "<final/>");
            auto recorded = peer_->requests();
            // Exactly two requests means the redirect was followed once and nothing else was sent.
            ASSERT_EQ(recorded.size(), 2u);
            EXPECT_EQ(recorded[1].path, "/final");
            EXPECT_EQ(recorded[1].method, c.finalMethod);
            EXPECT_EQ(recorded[1].body, c.finalBody);
        } else {
            EXPECT_EQ(o.error.code, c.code);
        }
    }
    // Redirect failures are reported to the delegate only; none opens a failure page.
    EXPECT_EQ(frame->pages(), 0);
    // A request sent there on purpose arrives; nothing came before it.
    network.requestXMLWithURL(stranger.url("/probe"), std::nullopt);
    ASSERT_TRUE(stranger.waitForRequests(1));
    auto heard = stranger.requests();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].path, "/probe");
}


// Failures before any status reach the delegate's failure callbacks with their error.
TEST_F(FilingServer, TransportFailuresReachTheDelegate) {
    // Only "/drop" is scripted. It is the route the dropped-connection cases use.
    peer_->script({{"routes", {{"/drop", {{"drop", true}}}}}});
    // This manager gets no settings, so it lacks extraCaFile and the peer's own CA, and the TLS
    // handshake fails.
    NetworkManager untrusting;  // trusts the system's CAs only
    untrusting.setDelagete(delegate);
    // A port with no listener, so the connection is refused before any TLS.
    const std::string refused = "https://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/x";
    struct Case {
        const char* name;
        std::function<void()> send;
        Outcome::Kind kind;
        std::string domain;
        std::int64_t code;
        // For XML fetches, the failure carries the URL that was requested. This field holds the
        // expected URL, empty for the form and signing posts.
        std::string url;  // for the XML fetch
    };
    const std::vector<Case> cases = {
        {"dropped form post", [&] { network.requestWithDictionary(FormFields{{"a", "b"}}, peer_->url("/drop")); },
         Outcome::HttpFailed, torvane::kURLErrorDomain, torvane::URLErrorNetworkConnectionLost, ""},
        {"dropped XML fetch", [&] { network.requestXMLWithURL(peer_->url("/drop"), std::nullopt); }, Outcome::XmlFailed,
         torvane::kURLErrorDomain, torvane::URLErrorNetworkConnectionLost, peer_->url("/drop")},
        {"refused signing post", [&] { network.requestWithShomei({1, 2}, refused); }, Outcome::HttpFailed,
         torvane::kURLErrorDomain, torvane::URLErrorCannotConnectToHost, ""},
        {"refused XML fetch", [&] { network.requestXMLWithURL(refused, std::string("t")); }, Outcome::XmlFailed,
         torvane::kURLErrorDomain, torvane::URLErrorCannotConnectToHost, refused},
        {"untrusted certificate", [&] { untrusting.requestWithDictionary(std::nullopt, peer_->url("/ok")); },
         Outcome::HttpFailed, torvane::kURLErrorDomain, torvane::URLErrorServerCertificateUntrusted, ""},
        {"untrusted certificate, XML fetch", [&] { untrusting.requestXMLWithURL(peer_->url("/ok"), std::nullopt); },
         Outcome::XmlFailed, torvane::kURLErrorDomain, torvane::URLErrorServerCertificateUntrusted, peer_->url("/ok")},
        {"no address", [&] { network.requestWithDictionary(std::nullopt, std::nullopt); }, Outcome::HttpFailed,
         torvane::kURLErrorDomain, torvane::URLErrorBadURL, ""},
        {"plain http refused", [&] { network.requestWithDictionary(std::nullopt, "ftp://127.0.0.1/x"); },
         Outcome::HttpFailed, torvane::kURLErrorDomain, torvane::URLErrorUnsupportedURL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = nextOutcome(c.send);
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.error.domain, c.domain);
        EXPECT_EQ(o.error.code, c.code) << o.error.detail["NSLocalizedDescription"].stringValue();
        if (c.kind == Outcome::HttpFailed) {
            // These failures happen before any status arrives, so the HTTP code stays 0.
            EXPECT_EQ(o.code, 0);
        }
        if (c.kind == Outcome::XmlFailed) {
            EXPECT_EQ(o.url, c.url);
        }
        EXPECT_NE(o.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(frame->pages(), 0);
}

// A value or document that cannot be encoded is never sent: the request fails instead.
TEST_F(FilingServer, UnencodableInputIsNeverSent) {
    struct Case {
        const char* name;
        std::function<void()> send;
        torvane::BuildFault fault;
    };
    const std::vector<Case> cases = {
        {"form value not UTF-8",
         [&] { network.requestWithDictionary(FormFields{{"oStInputPwd", "pa\xFFss"}}, peer_->url("/post")); },
         torvane::BuildFault::ValueNotEncodable},
        {"card-login value not UTF-8",
         [&] { network.requestWithDictionaryMyNumberCardLogin(FormFields{{"x", "\xC3"}}, peer_->url("/post")); },
         torvane::BuildFault::ValueNotEncodable},
        {"document missing", [&] { network.requestMultiPart(FormFields{{"oStHktgInf", "t"}}, peer_->url("/up")); },
         torvane::BuildFault::DocumentMissing},
        {"document with a line break", [&] {
             // Inserting a newline at offset 8 makes otherwise valid base64 fail strict decoding.
             frame->sendData["SignedXml"] = base64(kDocument).insert(8, "\n");
             network.requestMultiPartSendData(FormFields{{"oStHktgInf", "t"}}, peer_->url("/up"), std::nullopt);
         }, torvane::BuildFault::DocumentNotBase64},
        {"document not UTF-8", [&] {
             // The base64 text is well-formed, but it decodes to bytes that are not UTF-8.
             frame->sendData["SignedXml"] = base64("<?xml?>\x82\xA0");
             network.requestMultiPartSendData(FormFields{{"oStHktgInf", "t"}}, peer_->url("/up"), std::string("2"));
         }, torvane::BuildFault::DocumentNotUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = nextOutcome(c.send);
        EXPECT_EQ(o.kind, Outcome::HttpFailed);
        EXPECT_EQ(o.error.domain, torvane::kNetworkManagerErrorDomain);
        // For build failures, the error code is the BuildFault value cast to an integer, in the
        // manager's own error domain.
        EXPECT_EQ(o.error.code, static_cast<std::int64_t>(c.fault));
    }
    // A request that does go out afterwards is the first the server sees.
    nextOutcome([&] { network.requestWithDictionary(std::nullopt, peer_->url("/after")); });
    auto recorded = peer_->requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].path, "/after");
}

// A reply larger than the cap, announced or not, fails the request instead of being held whole;
// a reply trickled faster than the idle limit still ends at the request's deadline.
TEST_F(FilingServer, RepliesAreBoundedInSizeAndTime) {
    torvane::NetworkSettings s = network.settings();
    // The cap is 1 << 20 = 1048576 bytes. "/at-cap" sends exactly that many, and "/over-cap" sends
    // 1048577.
    s.maxReplyBytes = 1u << 20;
    s.idleTimeout = std::chrono::seconds(1);
    // The deadline of 2 s is longer than the 1 s idle limit. A reply whose bytes keep arriving
    // never trips the idle limit, so only the deadline can end it.
    s.requestDeadline = std::chrono::seconds(2);
    network.setSettings(s);
    const std::size_t cap = s.maxReplyBytes;
    nlohmann::json script;
    script["routes"]["/at-cap"] = {{"status", 200}, {"repeat", {"a", cap}}};
    script["routes"]["/over-cap"] = {{"status", 200}, {"repeat", {"a", cap + 1}}};
    // The reply is four times the cap with no Content-Length, so the limit must be enforced while
    // the body streams in.
    script["routes"]["/unannounced"] = {{"status", 200}, {"repeat", {"a", 4 * cap}}, {"no_length", true}};
    script["routes"]["/trickle"] = {{"status", 200}, {"trickle", {200, 0.1}}};
    peer_->script(script);
    struct Case {
        const char* name;
        std::function<void()> send;
        Outcome::Kind kind;
        std::int64_t code;
    };
    const std::vector<Case> cases = {
        {"exactly the cap", [&] { network.requestXMLWithURL(peer_->url("/at-cap"), std::nullopt); }, Outcome::Success, 0},
        {"one byte over, announced", [&] { network.requestWithDictionary(std::nullopt, peer_->url("/over-cap")); },
         Outcome::HttpFailed, torvane::URLErrorDataLengthExceedsMaximum},
        {"over, without a length", [&] { network.requestXMLWithURL(peer_->url("/unannounced"), std::nullopt); },
         Outcome::XmlFailed, torvane::URLErrorDataLengthExceedsMaximum},
        {"trickled past the deadline", [&] { network.requestWithShomei({1}, peer_->url("/trickle")); },
         Outcome::HttpFailed, torvane::URLErrorTimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = nextOutcome(c.send);
        ASSERT_EQ(o.kind, c.kind) << o.error.detail["NSLocalizedDescription"].stringValue();
        // A reply exactly at the cap succeeds with every byte kept.
        if (c.kind == Outcome::Success) EXPECT_EQ(o.body.size(), cap);
        else EXPECT_EQ(o.error.code, c.code);
    }
    EXPECT_EQ(frame->pages(), 0);
}

// The default cap holds the largest reply: a signed document of the largest XTX size (19 MiB).
TEST_F(FilingServer, DefaultCapHoldsTheLargestSignedDocument) {
    // 40 << 20 = 41943040 bytes, which is 40 MiB.
    EXPECT_GE(torvane::NetworkSettings{}.maxReplyBytes, std::size_t{40} << 20);
    // 19 << 20 = 19922944 bytes; adding 4096 gives 19927040. This is more than 19 MiB and well
    // under the 40 MiB floor.
    const std::size_t largest = (std::size_t{19} << 20) + 4096;
    peer_->script({{"default", {{"status", 200}, {"repeat", {"b", largest}}}}});
    auto o = nextOutcome([&] { network.requestWithShomei({1}, peer_->url("/shomei")); });
    ASSERT_EQ(o.kind, Outcome::Success);
    EXPECT_EQ(o.body.size(), largest);
}

TEST_F(FilingServer, IdleRequestTimesOut) {
    torvane::NetworkSettings s = network.settings();
    s.idleTimeout = std::chrono::seconds(1);
    network.setSettings(s);
    // The scripted delay outlasts the 1 s idle limit, so the request fails with TimedOut before
    // any reply arrives.
    peer_->script({{"default", {{"status", 200}, {"delay", 4}}}});
    network.requestWithDictionary(std::nullopt, peer_->url("/slow"));
    ASSERT_TRUE(delegate->waitFor(1));
    auto o = delegate->outcomes().front();
    EXPECT_EQ(o.kind, Outcome::HttpFailed);
    EXPECT_EQ(o.error.code, torvane::URLErrorTimedOut);
}

// The delegate is read when the reply arrives: a replaced driver hears nothing, a gone one is no fault.
TEST_F(FilingServer, ReplyGoesToTheDelegateOfItsArrival) {
    peer_->script({{"default", {{"status", 200}, {"body", "<late/>"}, {"delay", 0.5}}}});
    auto gone = std::make_shared<RecordingDelegate>();
    network.setDelagete(gone);
    network.requestXMLWithURL(peer_->url("/a"), std::nullopt);
    // Resetting the only strong reference checks that a delegate which is gone when the reply
    // arrives causes no fault.
    gone.reset();  // the sending driver goes away
    network.requestXMLWithURL(peer_->url("/b"), std::nullopt);
    auto next = std::make_shared<RecordingDelegate>();
    // The new delegate is set while both delayed replies are still pending, so both replies reach
    // it.
    network.setDelagete(next);
    ASSERT_TRUE(next->waitFor(2));
    for (const auto& o : next->outcomes()) EXPECT_EQ(std::string(o.body.begin(), o.body.end()), "<late/>");
    // The fixture's delegate was replaced before either request, so it hears nothing.
    EXPECT_TRUE(delegate->outcomes().empty());
}

TEST_F(FilingServer, CookiesAreSharedAcrossRequests) {
    nlohmann::json login = {{"status", 200}};
    // The cookie is set by the GET to "/login". Only its name=value pair is expected back, without
    // Path or Secure.
    login["headers"] = nlohmann::json::array({nlohmann::json::array({"Set-Cookie", "JSESSIONID=abc123; Path=/; Secure"})});
    nlohmann::json script;
    script["routes"]["/login"] = login;
    peer_->script(script);
    sendAndRecord([&] { network.requestXMLWithURL(peer_->url("/login"), std::nullopt); });
    auto r = sendAndRecord([&] { network.requestWithDictionary(FormFields{{"a", "b"}}, peer_->url("/next")); });
    // The cookie set by the XML fetch is sent on the form post and on the signing post alike: the
    // cookie store is shared across request kinds.
    EXPECT_EQ(r.header("Cookie"), "JSESSIONID=abc123");
    r = sendAndRecord([&] { network.requestWithShomei({1}, peer_->url("/shomei")); });
    EXPECT_EQ(r.header("Cookie"), "JSESSIONID=abc123");
}

TEST_F(FilingServer, UsageSummaryReachesTheServerWithWhatAPathCannotHoldEncoded) {
    testsupport::TempDir resources;
    testsupport::writeFile(resources.file("NorvoRunningSummary.plist"),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>9</key><string>" +
                               peer_->url("/summary/9") + "</string></dict></plist>");
    torvane::ServerAddresses addresses{platform::Bundle(resources.path())};
    const platform::Value::Dictionary sendData{{"TransmissionType", "0"}, {"PastYearType", "R05"},
                                               {"TaxType", "1"},          {"LogParameter", "a b/c?d"},
                                               {"UserNo", "U/../1"},      {"TaxOfficeCode", "01%"}};
    int pauses = 0;
    torvane::getRunnningSummaryUrlParameter(addresses.getUrlRunningSummary(9, sendData), sendData, network,
                                            [&] { ++pauses; });
    EXPECT_EQ(pauses, 1);
    ASSERT_TRUE(peer_->waitForRequests(1));
    auto r = peer_->requests().front();
    EXPECT_EQ(r.method, "GET");
    // "/" stays, dot segments included: the server gets the values as they are.
    EXPECT_EQ(r.path, "/summary/9/R05/syotoku/U/../1/01%25/a%20b/c%3Fd");
    EXPECT_EQ(r.header("User-Agent"), "servlet");
    EXPECT_EQ(r.body, "");

    // The outcome is ignored, a failed status included: no delegate call, no failure page.
    peer_->script({{"default", {{"status", 500}}}});
    network.requestRunningSummary(peer_->url("/summary/10"));
    ASSERT_TRUE(peer_->waitForRequests(1));
    // "/after" also gets the 500, and its failure page is what the wait below observes.
    network.requestXMLWithURL(peer_->url("/after"), std::nullopt);
    ASSERT_TRUE(frame->waitForPages(1));
    EXPECT_EQ(peer_->requests().size(), 2u);
    // One page and no outcome show that the failed summary request opened nothing; the only page
    // is the one for "/after".
    EXPECT_EQ(frame->pages(), 1);  // the page of the 500 on "/after" only
    EXPECT_EQ(delegate->outcomes().size(), 0u);
}

// The first request of each process type, as the filing server receives it.
TEST_F(FilingServer, FirstRequestOfEachProcessType) {
    testsupport::TempDir resources;
    std::string honban;
    // This fills url_honban entries 0 to 12 with "/u/n" on the peer.
    for (int n = 0; n <= 12; ++n)
        honban += "<key>" + std::to_string(n) + "</key><string>" + peer_->url("/u/" + std::to_string(n)) + "</string>";
    testsupport::writeFile(resources.file("url_honban.plist"),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + honban +
                               "</dict></plist>");
    torvane::ServerAddresses addresses{platform::Bundle(resources.path())};
    using D = platform::Value::Dictionary;
    struct Case {
        std::int64_t type;
        D sendData;
        std::string method;
        std::string path;
        std::string body;
    };
    // The two send-data sets differ only in TransmissionType: "1" here, "0" for `password` below.
    // The chosen entry differs with it, e.g. type 4 goes to "/u/9" with one and "/u/4" with the
    // other.
    const D card{{"AppProcessing", "20"}, {"TransmissionType", "1"}};
    const D password{{"AppProcessing", "20"}, {"TransmissionType", "0"}};
    const std::vector<Case> cases = {
        {1, card, "GET", "/u/0", ""},
        {2, password, "GET", "/u/1", ""},
        {3, password, "POST", "/u/3", "oStHktgInf=H%26K&oStOldPwd=old%2F1&oStNewPwd=new%2B1&oStNewPwdKknn=new%2B1"},
        {4, card, "POST", "/u/9", "oStHktgInf=H%26K&oStNziPwd=012345&oStNziKnShmNm=%EF%BE%89%EF%BE%99+A"},
        {4, password, "POST", "/u/4", "oStHktgInf=H%26K&oStNziPwd=012345&oStNziKnShmNm=%EF%BE%89%EF%BE%99+A"},
        {6, {{"AppProcessing", "30"}, {"TransferInfo", "L"}, {"TetsuzukiID", "T 1"}}, "POST", "/u/6",
         "oStHktgInf=L&oStUkeNum=&oStTtdkId=T+1"},
        {6, {{"AppProcessing", "30"}, {"TransmissionType", "1"}, {"ReceiptNo", "R1"}}, "POST", "/u/11",
         "oStHktgInf=&oStUkeNum=R1&oStTtdkId="},
        {7, card, "POST", "/u/10", "oStHktgInf=H%26K"},
        {7, password, "POST", "/u/5", "oStHktgInf=H%26K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.path);
        peer_->script({{"default", {{"status", 200}, {"body", "<ok/>"}}}});
        torvane::DriverInputs in;
        in.sendData = c.sendData;
        in.appInfo = {{"ChangePasswordCorrentPasswordKey", "old/1"}, {"ChangePasswordUpdatePasswordKey", "new+1"},
                      {"AuthNumRegisterAuthNumKey", "012345"}, {"AuthNumRegisterUserNameKey", "ﾉﾙ A"}};
        // This token is used for every case except the two type-6 cases, whose send data
        // determines the token.
        in.hktgInfo = "H&K";
        auto first = torvane::firstRequest(c.type, in, addresses);
        // firstRequest only builds the request; sendFirstRequest sends it through the given
        // manager.
        auto r = sendAndRecord([&] { ASSERT_TRUE(torvane::sendFirstRequest(first, c.sendData, addresses, network)); });
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST(NetworkManager, SharedInstanceIsOnePerProcess) {
    std::vector<NetworkManager*> seen(8);
    std::vector<std::thread> threads;
    // Eight threads make their first call at the same time, and each must get the same instance.
    for (auto& p : seen) threads.emplace_back([&p] { p = &NetworkManager::sharedInstance(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen.front());
    // State set through the shared instance is read back through it.
    NetworkManager::sharedInstance().setShareDataHktgInfo(std::string("X"));
    EXPECT_EQ(NetworkManager::sharedInstance().getHktgInfo(), "X");
}

TEST(NetworkManager, OnlyHttpsLinksOnAFilingServerHostAreFollowed) {
    NetworkManager n;
    torvane::NetworkSettings s;
    s.filingServerHosts = {"filing.norvo.example", "127.0.0.1:8443"};
    n.setSettings(s);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://filing.norvo.example/norvo/next", true},
        {"https://FILING.norvo.example:443/x", true},
        {"https://127.0.0.1:8443/x", true},
        {"https://127.0.0.1/x", false},
        {"http://filing.norvo.example/x", false},
        {"https://filing.norvo.example:8443/x", false},
        {"https://filing.norvo.example.evil.example/x", false},
        {"https://filing.norvo.example@evil.example/x", false},
        {"file:///etc/passwd", false},
        {"/relative", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(n.isFollowableLink(url), ok) << url;
}
