#include "harlune/CLTenpImageControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "CLITenpuImageControl.h"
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

// The most data a copy for the viewer holds; it never takes more than half the free space of
// the uid folder's file system either.
constexpr off_t kViewCopyLimit = off_t{1} << 30;

// The data of the open file as [start, end) pieces, holes left out (the whole file where the file
// system cannot tell); nullopt once the data exceed `limit`.
std::optional<std::vector<std::pair<off_t, off_t>>> dataPieces(int fd, off_t size, off_t limit) {
    std::vector<std::pair<off_t, off_t>> pieces;
    off_t total = 0;
    for (off_t at = 0; at < size;) {
        off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        off_t hole = data < 0 ? size : ::lseek(fd, data, SEEK_HOLE);
        if (data < 0 || hole < 0) {
            pieces.assign(1, {0, size});
            total = size;
            break;
        }
        hole = std::min(hole, size);
        if (data >= hole) break;
        pieces.emplace_back(data, hole);
        total += hole - data;
        if (total > limit) return std::nullopt;
        at = hole;
    }
    if (total > limit) return std::nullopt;
    return pieces;
}

// Copies the pieces of `in` into `out` at their offsets; the rest of `out` stays a hole.
bool copyPieces(int in, int out, const std::vector<std::pair<off_t, off_t>>& pieces, off_t size) {
    std::vector<char> buffer(std::size_t{1} << 16);
    for (auto [at, end] : pieces) {
        while (at < end) {
            const auto want = static_cast<std::size_t>(std::min<off_t>(end - at, static_cast<off_t>(buffer.size())));
            ssize_t n = ::pread(in, buffer.data(), want, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;  // the file shrank
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(n - done), at + done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                done += w;
            }
            at += n;
        }
    }
    return ::ftruncate(out, size) == 0;
}

// A copy of the file at `checked` (a link to the descriptor the library checked), under its own
// name in a new private folder of the uid folder: the viewer is another program, which cannot be
// handed the open file. Only the data are copied, not the holes, and not more than the limits
// allow. The copy stays for the viewer until the uid's next request. nullopt (and the frame
// failed) otherwise.
std::optional<std::string> copyForViewer(HandlerFrame& f, const std::string& checked) {
    std::string why;
    std::optional<std::string> copy;
    int in = ::open(checked.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    std::optional<std::string> folder;
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = std::strerror(errno);
    } else if (folder = f.makeHandedOnFolder(); folder) {
        struct statvfs fs {};
        const off_t room = ::statvfs(folder->c_str(), &fs) == 0
                               ? static_cast<off_t>(std::min<unsigned long long>(
                                     static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize / 2, kViewCopyLimit))
                               : kViewCopyLimit;
        auto pieces = dataPieces(in, st.st_size, room);
        const std::string path = *folder + "/" + std::filesystem::path(checked).filename().string();
        int out = pieces ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
        if (!pieces) {
            why = "more data than " + std::to_string(room) + " bytes";
        } else if (out < 0 || !copyPieces(in, out, *pieces, st.st_size)) {
            why = std::strerror(errno);
        } else {
            copy = path;
        }
        if (out >= 0 && ::close(out) != 0 && copy) {
            why = std::strerror(errno);
            copy.reset();
        }
    }
    if (in >= 0) ::close(in);
    if (copy) return copy;
    if (folder) {
        std::error_code ec;
        std::filesystem::remove_all(*folder, ec);
    }
    if (!f.failed()) {
        NORVO_LOGF("copy for the viewer not made (%s)", why.c_str());
        f.fail(stavik::sharedFailureError());
    }
    return std::nullopt;
}

// The dictionary under "filePath" with `path` as its value.
Value withPath(const Value& data, const std::string& path) {
    auto dictionary = data.dictionary();
    dictionary["value"] = Value(path);
    return Value(std::move(dictionary));
}

// The dictionary under "filePath" with a path to its file as its value, set: one that reads the
// file as it was checked (a link to the open file, named as the file). False when the frame
// failed (no grant) or the library refused it. `usable` gets the path when there was one.
bool setFilePath(CLITenpuImageControl& control, HandlerFrame& f, std::string* usable = nullptr) {
    Value data = f.argument("filePath");
    if (data.isDictionary()) {
        if (auto sent = entry(data, "value")) {
            auto path = f.openFileAsPath(*sent);
            if (!path) {
                NORVO_LOGF("AppGroupのBookMarkアクセス開始に失敗(%s)", "HE00242E");
                return false;
            }
            if (usable) *usable = *path;
            data = withPath(data, *path);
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
    std::string checked;
    if (!initialize(control) || !setFilePath(control, f, &checked)) return;
    // The library's checks run on the open file; only a file that passes is copied for the viewer.
    auto r = control.doViewCheck();
    if (!r || r->Result() != "S_OK") return takeAnswer(f, r.get());
    auto copy = copyForViewer(f, checked);
    if (!copy) return;
    if (CLTenpImageControl::setTenpuInputParameter(control, withPath(f.argument("filePath"), *copy)) != "S_OK") {
        NORVO_LOGF("添付書類パラメータ設定失敗[%s]", "filePath");
        return;
    }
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
