#include "harlune/CLSignature.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "CLICertificateInfo.h"
#include "CLISignature.h"
#include "CLISurface.h"
#include "harlune/Results.h"
#include "platform/Log.h"
#include "stavik/Configuration.h"

namespace harlune {

using platform::Value;

namespace {

constexpr const char* kTitleICCard = "証明書設定（ICカード）";
constexpr const char* kTitleP12 = "明書設定（P12ファイル）";
constexpr const char* kTitleSign = "署名付与　申告・申請等";
constexpr const char* kTitleRelease = "電子署名 後処理";

// A text argument; nullopt when absent or not a text.
std::optional<std::string> textArgument(const HandlerFrame& frame, const std::string& key) {
    Value v = frame.argument(key);
    if (!v.isString()) return std::nullopt;
    return v.string();
}

const char* orNull(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

// Overwrites a secret before its memory is given back.
void wipe(std::optional<std::string>& secret) {
    if (!secret) return;
    volatile char* p = secret->data();
    for (std::size_t i = 0; i < secret->size(); ++i) p[i] = 0;
    secret.reset();
}

Value::Array listOf(uint64_t count, const std::function<std::string(int64_t)>& item) {
    Value::Array out;
    for (uint64_t i = 0; i < count; ++i) out.emplace_back(item(static_cast<int64_t>(i)));
    return out;
}

}  // namespace

sigrune::CLISignature& CLSignature::getSignatureInstance() {
    // Made on first use and kept for the life of the process; requests run one at a time.
    static sigrune::CLISignature* signature = new sigrune::CLISignature();
    return *signature;
}

void CLSignature::registerHandlers(AppDelegate& delegate) {
    struct Entry {
        const char* name;
        void (CLSignature::*handler)(HandlerFrame&);
        const char* title;
    };
    static constexpr Entry kHandlers[] = {
        {"SignSetCertificateICCard", &CLSignature::signSetCertificateICCard, kTitleICCard},
        {"SignSetCertificateP12", &CLSignature::signSetCertificateP12, kTitleP12},
        {"SignToReport", &CLSignature::signToReport, kTitleSign},
        {"SignToCertificateRegistration", &CLSignature::signToCertificateRegistration, kTitleSign},
        {"SignLoadInfomation", &CLSignature::signLoadInfomation, kTitleICCard},
    };
    for (const auto& e : kHandlers) {
        auto handler = e.handler;
        std::string title = e.title;
        // The frame logs an exception of the work under the function's title and fails the
        // request with the shared failure error.
        delegate.setLibraryHandler(e.name, [handler, title](HandlerFrame& f) {
            f.setExceptionTexts("「" + title + "」例外発生", "「" + title + "」処理結果登録 例外発生");
            CLSignature object;
            (object.*handler)(f);
        });
    }
    delegate.setLibraryHandler("SignRelease", [](HandlerFrame&) { CLSignature().signRelease(); });
}

void CLSignature::signSetCertificateICCard(HandlerFrame& frame) { setCertificate(frame, true); }

void CLSignature::signSetCertificateP12(HandlerFrame& frame) { setCertificate(frame, false); }

void CLSignature::setCertificate(HandlerFrame& frame, bool icCard) {
    std::optional<std::string> source = textArgument(frame, icCard ? "cspName" : "filePath");
    std::optional<std::string> secret = textArgument(frame, "password");
    if (!icCard && source) {
        // A file from the page is opened only through its grant or inside the uid folder, and
        // read through the descriptor that was checked.
        const stavik::GrantedFile* file = frame.openFile(*source);
        if (!file) {
            NORVO_LOGF("AppGroupのBookMarkアクセス開始に失敗(%s)", "no grant");
            wipe(secret);
            return;
        }
        source = file->descriptorPath();
    }

    std::unique_ptr<sigrune::CLICertificateInfo> info;
    sigrune::CLISignature& signature = getSignatureInstance();
    std::string answer = icCard ? signature.SetCertificateICCard(orNull(source), orNull(secret), &info)
                                : signature.SetCertificateP12(orNull(source), orNull(secret), &info);
    wipe(secret);
    if (answer != "S_OK" || !info) {
        frame.setResult("E_FAIL");
        frame.setMessageCode(convErrorCode(answer, icCard));
        return;
    }
    const sigrune::CLICertificateInfo& c = *info;
    frame.setResult("S_OK");
    frame.setMessageCode("");
    frame.setOutput("serialNumber", Value(c.SerialNumber().value_or("")));
    frame.setOutput("subject", Value(listOf(c.GetSubjectRDNCount(), [&](int64_t i) { return c.GetSubjectRDN(i); })));
    frame.setOutput("subjectAltName", Value(listOf(c.GetSubjectAltNameRDNCount(),
                                                   [&](int64_t i) { return c.GetSubjectAltNameRDN(i); })));
    frame.setOutput("issuer", Value(listOf(c.GetIssuerRDNCount(), [&](int64_t i) { return c.GetIssuerRDN(i); })));
    frame.setOutput("issuerAltName", Value(listOf(c.GetIssuerAltNameRDNCount(),
                                                  [&](int64_t i) { return c.GetIssuerAltNameRDN(i); })));
    frame.setOutput("notBeforeDate", Value(c.NotBeforeDate().value_or("")));
    frame.setOutput("notAfterDate", Value(c.NotAfterDate().value_or("")));
}

void CLSignature::signToReport(HandlerFrame& frame) { sign(frame, true); }

void CLSignature::signToCertificateRegistration(HandlerFrame& frame) { sign(frame, false); }

void CLSignature::sign(HandlerFrame& frame, bool report) {
    const std::string inputName = report ? "SignToReport" : "SignToCertificateRegistration";
    const std::string outputName = "Recv" + inputName;
    std::optional<std::string> userId = textArgument(frame, "userID");
    std::string input, output;
    {
        std::lock_guard<std::mutex> lock(storeMutex());
        stavik::ErrorOut error;
        input = frame.store().getFileDataPath(inputName, &error);
        if (error) {
            NORVO_LOGF("AppGroupからの引数取得失敗(%s)", error->domain.c_str());
            frame.fail(*error);
            return;
        }
        output = frame.store().getFileDataPath(outputName, &error);
        if (error) {
            NORVO_LOGF("AppGroupからの出力先ふぁいるパス取得失敗(%s)", error->domain.c_str());
            frame.fail(*error);
            return;
        }
    }
    sigrune::CLISignature& signature = getSignatureInstance();
    // The data files are UTF-8 text: a document declared in another encoding crosses as its characters.
    std::string answer = report ? signature.SignPageToReport(input.c_str(), output.c_str(), orNull(userId))
                                : signature.SignPageToCertificateRegistration(input.c_str(), output.c_str(),
                                                                              orNull(userId));
    if (answer == "S_OK") {
        frame.setResult("S_OK");
        frame.setMessageCode("");
    } else {
        frame.setResult("E_FAIL");
        frame.setMessageCode(convErrorCode(answer, false));
    }
}

void CLSignature::signLoadInfomation(HandlerFrame& frame) {
    std::optional<std::string> pin = textArgument(frame, "password");
    // The store holds a missing argument as the empty text: no PIN either way.
    if (pin && pin->empty()) pin.reset();
    // A reader lives for this request only.
    sigrune::CLISurface surface;
    std::string code;
    std::string detail;
    std::string answer = surface.LoadInformation(orNull(pin), &code, &detail);
    // Without a PIN the front class answers without a code.
    std::optional<std::string> loadCode = pin ? std::optional<std::string>(code) : std::nullopt;
    wipe(pin);
    if (answer == "S_OK") {
        frame.setResult("S_OK");
        frame.setMessageCode(code);
        frame.setDetail(detail);
        frame.setOutput("name", Value(surface.Name().value_or("")));
        frame.setOutput("address", Value(surface.Address().value_or("")));
        frame.setOutput("dateOfBirth", Value(surface.DateOfBirth().value_or("")));
        frame.setOutput("gender", Value(surface.Gender().value_or("")));
        return;
    }
    frame.setResult("E_FAIL");
    frame.setMessageCode(convertLoadErrorCode(loadCode));
    // Only the catch-all code of the reading carries its detail to the page.
    frame.setDetail(loadCode && *loadCode == "HE19999E" ? detail : std::string());
}

void CLSignature::signRelease() {
    try {
        if (getSignatureInstance().clearData() == "E_FAIL") NORVO_LOGF("「%s」ClearData失敗", kTitleRelease);
    } catch (const std::exception& e) {
        NORVO_LOGF("「%s」例外発生(%s:%s)", kTitleRelease, "std::exception", e.what());
    }
}

std::string CLSignature::convErrorCode(const std::optional<std::string>& result, bool iccardFlg) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"ERROR_FILE_NOT_FOUND", "HE00042E"},
        {"CRYPT_E_NO_MATCH", "HE00045E"},
        {"ERROR_INVALID_PASSWORD", ""},  // depends on the flag
        {"E_FAIL", "HE00041E"},
        {"E_ACCESSDENIED", "HE00044E"},
        {"E_CARDLOCK", "HE00244E"},
        {"E_INVALIDARG", "HE00046E"},
    };
    if (!result) return "HE00041E";
    for (const auto& [name, code] : table) {
        if (*result != name) continue;
        if (name == "ERROR_INVALID_PASSWORD") return iccardFlg ? "HE00243E" : "HE00043E";
        return std::string(code);
    }
    return "HE00041E";
}

std::string CLSignature::convertLoadErrorCode(const std::optional<std::string>& code) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"HE10001E", "HE00240E"}, {"HE10002E", "HE00240E"}, {"HE10003E", "HE00240E"},
        {"HE10004E", "HE00241E"}, {"HE10005E", "HE00238E"}, {"HE10006E", "HE00237E"},
        {"HE10007E", "HE00241E"}, {"HE10008E", "HE00241E"}, {"HE10009E", "HE00241E"},
        {"HE10010E", "HE00241E"}, {"HE10011E", "HE00241E"}, {"HE10012E", "HE00241E"},
    };
    if (!code) return "HE00240E";
    for (const auto& [from, to] : table) {
        if (*code == from) return std::string(to);
    }
    return "HE00242E";
}

}  // namespace harlune
