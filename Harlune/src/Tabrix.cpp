#include "harlune/Tabrix.h"

#include <cctype>
#include <climits>
#include <optional>

#include "CLICsvConvXtxHs.h"
#include "platform/Log.h"
#include "stavik/CLFileRefer.h"
#include "stavik/Configuration.h"

namespace harlune {

using platform::Value;
using tabrix::CLICsvConvXtxHs;
using tabrix::CLIConvertResultHs;

namespace {

// A text argument; nullopt when it is missing or not text.
std::optional<std::string> text(const HandlerFrame& f, const char* key) {
    Value v = f.argument(key);
    if (!v.isString()) return std::nullopt;
    return v.string();
}

const char* orNull(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

void takeAnswer(HandlerFrame& f, const CLIConvertResultHs* r) {
    if (!r) return;
    f.setResult(r->Result.empty() ? "E_FAIL" : r->Result);
    f.setDetail(r->DetailErrorInfo);
}

}  // namespace

long Tabrix::leadingLong(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        const int d = s[i] - '0';
        if (value > (LONG_MAX - d) / 10) return negative ? LONG_MIN : LONG_MAX;
        value = value * 10 + d;
    }
    return negative ? -value : value;
}

void Tabrix::hsCsvCheck(HandlerFrame& f) {
    const auto sent = text(f, "filePath");
    std::optional<std::string> path;
    if (sent) {
        // Only a file the user chose (or one inside the uid folder) is read, as it was checked.
        path = f.openFileAsPath(*sent);
        if (!path) {
            NORVO_LOGF("AppGroupのBookMarkアクセス開始に失敗(%s)", "HE00242E");
            return;
        }
    }
    const long distKey = leadingLong(text(f, "csvDistKey").value_or(""));
    const long loaded = leadingLong(text(f, "loadedNumber").value_or(""));
    const auto kind = text(f, "teishutsuKbn");
    const auto year = text(f, "nenbun");
    const auto code = text(f, "shikibetsuCD");
    const auto common = text(f, "kyoutuuID");
    const auto bundle = text(f, "bundle");
    auto r = CLICsvConvXtxHs().HSCsvCheck(orNull(path), distKey, orNull(kind), orNull(year), loaded, orNull(code),
                                         orNull(common), orNull(bundle));
    takeAnswer(f, r.get());
    if (!r) return;
    f.setOutput("recordNum", Value(r->RecordCount));
    f.setOutput("calcResult1", Value(r->SumTotal1));
    f.setOutput("calcResult2", Value(r->SumTotal2));
}

void Tabrix::hsCsvConv(HandlerFrame& f) {
    const auto it = text(f, "iTData");
    const auto name = text(f, "nouzeishaNM");
    const auto gokei = text(f, "gokeiData");
    const auto tenpu = text(f, "tenpuData");
    const auto soft = text(f, "softNM");
    const auto bundle = text(f, "bundle");
    auto r = CLICsvConvXtxHs().HSCsvConvXtx(orNull(it), orNull(name), orNull(gokei), orNull(tenpu), orNull(soft),
                                           orNull(bundle));
    takeAnswer(f, r.get());
    f.setDataOutput(r ? r->XtxData : std::string());
}

void Tabrix::hsCsvClear(HandlerFrame& f) {
    const auto code = text(f, "shikibetsuCD");
    takeAnswer(f, CLICsvConvXtxHs().HSCsvClear(orNull(code)).get());
}

void Tabrix::hsCsvWrite(HandlerFrame& f) {
    const auto data = text(f, "writeData");
    const auto name = text(f, "defaultFileName");
    stavik::CLFileRefer refer(dialogs_);
    const std::string answer = refer.openSaveFileDialog(name);
    if (answer == stavik::kFalseAnswer) {
        f.setResult("S_FALSE");
        f.setDetail("");
        return;
    }
    takeAnswer(f, CLICsvConvXtxHs().HSCsvWrite(answer.c_str(), orNull(data)).get());
}

void Tabrix::registerHandlers(AppDelegate& delegate, stavik::FileDialogs& dialogs) {
    struct Entry {
        const char* name;
        void (Tabrix::*handler)(HandlerFrame&);
        const char* title;
    };
    static constexpr Entry kHandlers[] = {
        {"HSCsvCheck", &Tabrix::hsCsvCheck, "法定調書 CSVファイル検証"},
        {"HSCsvConv", &Tabrix::hsCsvConv, "法定調書 XTX形式変換"},
        {"HSCsvClear", &Tabrix::hsCsvClear, "法定調書 CSVファイル情報削除"},
        {"HSCsvWrite", &Tabrix::hsCsvWrite, "法定調書 指定ファイルへのShift-JISでの書込み"},
    };
    for (const auto& e : kHandlers) {
        auto handler = e.handler;
        std::string title = e.title;
        stavik::FileDialogs* d = &dialogs;
        // A new object for each request.
        delegate.setLibraryHandler(e.name, [handler, title, d](HandlerFrame& f) {
            f.setExceptionTexts("「" + title + "」例外発生", "「" + title + "」処理結果登録 例外発生");
            Tabrix object(*d);
            (object.*handler)(f);
        });
    }
}

}  // namespace harlune
