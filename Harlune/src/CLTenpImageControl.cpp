#include "harlune/CLTenpImageControl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "CLITenpuImageControl.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "stavik/Configuration.h"

namespace harlune {

using platform::Value;
using pictrel::CLIProcessingResult;
using pictrel::CLITenpuImageControl;

namespace {

// A text entry of a parameter dictionary; nullopt when it is missing or not text.
std::optional<std::string> entry(const Value& data, const char* key) {
    if (!data.isDictionary()) return std::nullopt;
    const Value& v = data[key];
    if (!v.isString()) return std::nullopt;
    return v.string();
}

// Clears the library's parameters; false (logged) when it cannot.
bool initialize(CLITenpuImageControl& control) {
    if (control.initializeInput() == "S_OK") return true;
    NORVO_LOG("添付書類パラメータ保持領域初期化失敗");
    return false;
}

// Whether the dictionary names one of the library's paths: those come only from "filePath"
// (through its grant) and from the uid folder.
bool namesAPath(const Value& data) {
    auto key = entry(data, "key");
    return key && (*key == "FilePath" || *key == "SourceFilePath" || *key == "OutputBaseFolderPath");
}

// Sets the dictionaries stored under `keys`, in order; false (logged) at the first refusal.
bool setAll(CLITenpuImageControl& control, HandlerFrame& f, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const Value& data = f.argument(key);
        if (namesAPath(data) || CLTenpImageControl::setTenpuInputParameter(control, data) != "S_OK") {
            NORVO_LOGF("添付書類パラメータ設定失敗[%s]", key);
            return false;
        }
    }
    return true;
}

// A copy of the user's file as it was checked, under its own name in a new private folder of the
// uid folder: the viewer is another program, which cannot be handed the open file. The copy
// stays for the viewer. nullopt (and the frame failed) otherwise.
std::optional<std::string> copyForViewer(HandlerFrame& f, const std::string& sent) {
    const stavik::GrantedFile* file = f.openFile(sent);
    if (!file) return std::nullopt;
    std::string folder = f.store().getAppGroupFullPath() + "/view-XXXXXX";
    bool copied = ::mkdtemp(folder.data()) != nullptr;
    const std::string copy = folder + "/" + std::filesystem::path(file->path()).filename().string();
    if (copied) {
        int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        copied = out >= 0;
        char buffer[1 << 16];
        for (off_t at = 0; copied;) {
            ssize_t n = ::pread(file->fd(), buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                copied = n == 0;
                break;
            }
            copied = platform::files::writeAll(out, std::string_view(buffer, static_cast<std::size_t>(n)));
            at += n;
        }
        if (out >= 0 && ::close(out) != 0) copied = false;
    }
    if (!copied) {
        NORVO_LOGF("copy for the viewer not made (%s)", std::strerror(errno));
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        f.fail(stavik::sharedFailureError());
        return std::nullopt;
    }
    return copy;
}

// The dictionary under "filePath" with a path to its file as its value, set: one that reads the
// file as it was checked (a copy of it for the viewer). False when the frame failed (no grant)
// or the library refused it.
bool setFilePath(CLITenpuImageControl& control, HandlerFrame& f, bool forViewer = false) {
    Value data = f.argument("filePath");
    if (data.isDictionary()) {
        if (auto sent = entry(data, "value")) {
            auto usable = forViewer ? copyForViewer(f, *sent) : f.openFileAsPath(*sent);
            if (!usable) {
                NORVO_LOGF("AppGroupのBookMarkアクセス開始に失敗(%s)", "HE00242E");
                return false;
            }
            auto dictionary = data.dictionary();
            dictionary["value"] = Value(*usable);
            data = Value(std::move(dictionary));
        }
    }
    if (CLTenpImageControl::setTenpuInputParameter(control, data) != "S_OK") {
        NORVO_LOGF("添付書類パラメータ設定失敗[%s]", "filePath");
        return false;
    }
    return true;
}

void takeAnswer(HandlerFrame& f, const CLIProcessingResult* r) {
    if (!r) return;
    f.setResult(r->Result().empty() ? "E_FAIL" : r->Result());
    f.setMessageCode(r->ErrorCode());
}

}  // namespace

std::string CLTenpImageControl::setTenpuInputParameter(CLITenpuImageControl& control, const Value& data) {
    auto key = entry(data, "key");
    auto value = entry(data, "value");
    auto type = entry(data, "type");
    return control.setInputParameter(key ? key->c_str() : nullptr, value ? value->c_str() : nullptr,
                                     type ? type->c_str() : nullptr);
}

void CLTenpImageControl::tenpuFileCheck(HandlerFrame& f) {
    CLITenpuImageControl control;
    if (!initialize(control)) return;
    if (!setAll(control, f, {"maxSize"}) || !setFilePath(control, f)) return;
    auto r = control.doFileCheck();
    takeAnswer(f, r.get());
    // The sizes are taken whatever the result: "0" after a failed check.
    f.setOutput("fileSize", Value(std::to_string(r ? r->FileSize() : 0)));
    f.setOutput("base64Size", Value(std::to_string(r ? r->Base64EncodeFileSize() : 0)));
}

void CLTenpImageControl::tenpuPDFCheck(HandlerFrame& f) {
    CLITenpuImageControl control;
    if (!initialize(control) || !setFilePath(control, f)) return;
    takeAnswer(f, control.doPDFCheck().get());
}

void CLTenpImageControl::tenpuViewImage(HandlerFrame& f) {
    CLITenpuImageControl control;
    if (!initialize(control) || !setFilePath(control, f, true)) return;
    takeAnswer(f, control.doViewImage().get());
}

void CLTenpImageControl::tenpuFileReadOnMemory(HandlerFrame& f) {
    CLITenpuImageControl control;
    if (!initialize(control) || !setFilePath(control, f)) return;
    auto r = control.doFileReadOnMemory();
    takeAnswer(f, r.get());
    if (r) f.setOutput("base64Data", Value(r->Base64Data()));
}

void CLTenpImageControl::tenpuBase64Decode(HandlerFrame& f) {
    CLITenpuImageControl control;
    if (!initialize(control)) return;
    if (!setAll(control, f,
                {"base64Encord", "outputFolderPath", "outputFileName", "numberOfDigits", "outputFilePathReTryNum",
                 "overWritefileFlag"})) {
        return;
    }
    // Decoded files always land below the uid folder.
    const std::string base = f.store().getAppGroupFullPath();
    if (base.empty() || control.setInputParameter("OutputBaseFolderPath", base.c_str(), "string") != "S_OK") {
        NORVO_LOG("添付書類出力先ベースフォルダパス設定失敗");
        return;
    }
    auto r = control.doBase64Decode();
    takeAnswer(f, r.get());
    if (!r || r->OutputFilePath().empty()) return;
    stavik::ErrorOut error;
    f.store().registBookmarkPath(r->OutputFilePath(), r->OutputFilePath(), &error);
    if (error) {
        NORVO_LOGF("BookMarkを登録失敗(%s)", error->domain.c_str());
        f.fail(*error);
        return;
    }
    f.setOutput("outputFilePath", Value(r->OutputFilePath()));
}

void CLTenpImageControl::tenpuCreateTenpuImageXTX(HandlerFrame& f) {
    CLITenpuImageControl control;
    if (!initialize(control)) return;
    if (!setAll(control, f,
                {"procedureNameSpace", "procedureID", "procedureName", "procedureVersion", "iTData", "reportAuthor",
                 "softName"})) {
        return;
    }
    for (const char* group : {"reportInfoFileName", "reportInfoExhibitName", "reportInfoNote", "reportInfoPdfData"}) {
        const Value& entries = f.argument(group);
        if (!entries.isDictionary()) continue;  // a missing group sets nothing
        // Keys in plain string order; the map keeps them so.
        for (const auto& [key, data] : entries.dictionary()) {
            if (setTenpuInputParameter(control, data) != "S_OK") {
                NORVO_LOGF("添付書類パラメータ設定失敗[%s]", group);
                return;
            }
        }
    }
    auto r = control.doCreateTenpuImageXTX();
    takeAnswer(f, r.get());
    if (r) f.setDataOutput(r->XTXData());
}

void CLTenpImageControl::registerHandlers(AppDelegate& delegate) {
    struct Entry {
        const char* name;
        void (CLTenpImageControl::*handler)(HandlerFrame&);
        const char* title;
    };
    static constexpr Entry kHandlers[] = {
        {"TenpuFileCheck", &CLTenpImageControl::tenpuFileCheck, "添付書類 ファイルチェック"},
        {"TenpuPDFCheck", &CLTenpImageControl::tenpuPDFCheck, "添付書類 PDF形式チェック"},
        {"TenpuBase64Decode", &CLTenpImageControl::tenpuBase64Decode, "添付書類 Base64デコード出力"},
        {"TenpuViewImage", &CLTenpImageControl::tenpuViewImage, "添付書類 イメージ表示"},
        {"TenpuCreateTenpuImageXTX", &CLTenpImageControl::tenpuCreateTenpuImageXTX, "添付書類 XTXデータ作成"},
        {"TenpuFileReadOnMemory", &CLTenpImageControl::tenpuFileReadOnMemory, "添付書類 ファイル読み込み"},
    };
    for (const auto& e : kHandlers) {
        auto handler = e.handler;
        std::string title = e.title;
        // A new object for each request.
        delegate.setLibraryHandler(e.name, [handler, title](HandlerFrame& f) {
            f.setExceptionTexts("「" + title + "」例外発生", "「" + title + "」処理結果登録 例外発生");
            CLTenpImageControl object;
            (object.*handler)(f);
        });
    }
}

}  // namespace harlune
