/*
 * Holds a compile-time table with one PageFunction per function, 19 in all. Each entry ties a
 * function name to the key lists for its arguments and results, an optional data-file key on each
 * side, the reply name and the handler that runs it. The key lists are spans over the static
 * arrays in pagekeys, so entries share lists such as resultAndDetail without copying them.
 * findPageFunction looks an entry up by name and isLibraryFunction filters entries, and both can
 * run in constant expressions.
 */
#pragma once
// The page functions: the keys that travel through the exchange store for each function name,
// in the order in which they are written and read. Shared by Harlune and Quellbrook.

#include <span>
#include <string_view>

namespace stavik {

// Picks the object that runs a function. In the table, AppDelegate owns FileDialog, StartProcess
// and EndProcess, and isLibraryFunction never selects AppDelegate entries.
enum class PageHandler { AppDelegate, Tabrix, CLTenpImageControl, CLSignature };

// An aggregate built with brace initialisers in kPageFunctions, so field order matters. Several
// neighbouring fields are all string_view, so reordering them would still compile but give each
// value to the wrong field.
struct PageFunction {
    // The lookup key for findPageFunction, and the data file's name when argumentDataKey is not
    // empty.
    std::string_view name;
    // Points into a static pagekeys array and owns nothing. Functions without arguments use
    // pagekeys::empty, which has size 0.
    std::span<const std::string_view> argumentKeys;
    std::string_view argumentDataKey;   // travels as the data file named `name`; empty: none
    // Also pagekeys::empty for EndProcess and SignRelease, the two entries that also have no
    // replyName.
    std::span<const std::string_view> resultKeys;
    std::string_view resultDataKey;     // read from the data file named `replyName`; empty: none
    // Empty for EndProcess and SignRelease. Because isLibraryFunction requires a reply,
    // SignRelease is left out even though CLSignature handles it.
    std::string_view replyName;         // empty: no reply
    // True for exactly the six Tenpu entries, all handled by CLTenpImageControl, and false for
    // every other entry.
    bool dictionaryArguments;           // argument values are parameter dictionaries
    PageHandler handler;
    // Stored only as a name, so the table refers to no handler code and can stay constexpr.
    std::string_view handlerMethod;
};

namespace pagekeys {
using K = const std::string_view;
// Has one element because a C++ array cannot have size zero. Its only job is to give
// pagekeys::empty a real array to point at, and its string is never read as a key.
inline constexpr K none[1] = {""};
inline constexpr K fileDialogResult[] = {"filePath", "result", "detailErrorInfo"};
inline constexpr K startProcessArgs[] = {"iniFile"};
inline constexpr K startProcessResult[] = {"versionNo"};
inline constexpr K hsCsvCheckArgs[] = {"filePath", "csvDistKey", "teishutsuKbn", "nenbun",
                                       "loadedNumber", "shikibetsuCD", "kyoutuuID", "bundle"};
inline constexpr K hsCsvCheckResult[] = {"result", "detailErrorInfo", "recordNum", "calcResult1", "calcResult2"};
inline constexpr K hsCsvConvArgs[] = {"iTData", "nouzeishaNM", "gokeiData", "tenpuData", "softNM", "bundle"};
inline constexpr K resultAndDetail[] = {"result", "detailErrorInfo"};
inline constexpr K hsCsvClearArgs[] = {"shikibetsuCD"};
inline constexpr K hsCsvWriteArgs[] = {"writeData", "defaultFileName"};
inline constexpr K tenpuFileCheckArgs[] = {"maxSize", "filePath"};
inline constexpr K tenpuFileCheckResult[] = {"result", "errorCode", "fileSize", "base64Size"};
inline constexpr K filePathOnly[] = {"filePath"};
inline constexpr K resultAndErrorCode[] = {"result", "errorCode"};
inline constexpr K tenpuBase64DecodeArgs[] = {"base64Encord", "outputFolderPath", "outputFileName",
                                              "numberOfDigits", "outputFilePathReTryNum", "overWritefileFlag"};
inline constexpr K tenpuBase64DecodeResult[] = {"result", "errorCode", "outputFilePath"};
inline constexpr K tenpuCreateArgs[] = {"procedureNameSpace", "procedureID", "procedureName", "procedureVersion",
                                        "iTData", "reportInfoFileName", "reportInfoExhibitName", "reportInfoNote",
                                        "reportInfoPdfData", "reportAuthor", "softName"};
inline constexpr K tenpuReadResult[] = {"result", "errorCode", "base64Data"};
inline constexpr K signICCardArgs[] = {"cspName", "password"};
inline constexpr K signP12Args[] = {"filePath", "password"};
inline constexpr K certificateResult[] = {"result", "errCode", "serialNumber", "subject", "subjectAltName",
                                          "issuer", "issuerAltName", "notBeforeDate", "notAfterDate"};
inline constexpr K userIdOnly[] = {"userID"};
inline constexpr K resultAndErrCode[] = {"result", "errCode"};
inline constexpr K passwordOnly[] = {"password"};
inline constexpr K signLoadResult[] = {"result", "errCode", "detailErrorInfo", "name", "address", "dateOfBirth",
                                       "gender"};
// A zero-length view over none. Loops over argumentKeys or resultKeys therefore run no times for
// functions that pass nothing.
inline constexpr std::span<const std::string_view> empty{none, 0};
}  // namespace pagekeys

// In the order of Harlune's dispatcher.
inline constexpr PageFunction kPageFunctions[] = {
    {"FileDialog", pagekeys::empty, "", pagekeys::fileDialogResult, "", "RecvFileDialog", false,
     PageHandler::AppDelegate, "fileDialog"},
    {"StartProcess", pagekeys::startProcessArgs, "", pagekeys::startProcessResult, "", "RecvStartProcess", false,
     PageHandler::AppDelegate, "startProcess"},
    {"EndProcess", pagekeys::empty, "", pagekeys::empty, "", "", false, PageHandler::AppDelegate, "endProcess"},
    {"HSCsvCheck", pagekeys::hsCsvCheckArgs, "", pagekeys::hsCsvCheckResult, "", "RecvHSCsvCheck", false,
     PageHandler::Tabrix, "hsCsvCheck"},
    {"HSCsvConv", pagekeys::hsCsvConvArgs, "", pagekeys::resultAndDetail, "xtxData", "RecvHSCsvConv", false,
     PageHandler::Tabrix, "hsCsvConv"},
    {"HSCsvClear", pagekeys::hsCsvClearArgs, "", pagekeys::resultAndDetail, "", "RecvHSCsvClear", false,
     PageHandler::Tabrix, "hsCsvClear"},
    {"HSCsvWrite", pagekeys::hsCsvWriteArgs, "", pagekeys::resultAndDetail, "", "RecvHSCsvWrite", false,
     PageHandler::Tabrix, "hsCsvWrite"},
    {"TenpuFileCheck", pagekeys::tenpuFileCheckArgs, "", pagekeys::tenpuFileCheckResult, "", "RecvTenpuFileCheck",
     true, PageHandler::CLTenpImageControl, "tenpuFileCheck"},
    {"TenpuPDFCheck", pagekeys::filePathOnly, "", pagekeys::resultAndErrorCode, "", "RecvTenpuPDFCheck", true,
     PageHandler::CLTenpImageControl, "tenpuPDFCheck"},
    {"TenpuBase64Decode", pagekeys::tenpuBase64DecodeArgs, "", pagekeys::tenpuBase64DecodeResult, "",
     "RecvTenpuBase64Decode", true, PageHandler::CLTenpImageControl, "tenpuBase64Decode"},
    {"TenpuViewImage", pagekeys::filePathOnly, "", pagekeys::resultAndErrorCode, "", "RecvTenpuViewImage", true,
     PageHandler::CLTenpImageControl, "tenpuViewImage"},
    {"TenpuCreateTenpuImageXTX", pagekeys::tenpuCreateArgs, "", pagekeys::resultAndErrorCode, "xtxData",
     "RecvTenpuCreateTenpuImageXTX", true, PageHandler::CLTenpImageControl, "tenpuCreateTenpuImageXTX"},
    {"TenpuFileReadOnMemory", pagekeys::filePathOnly, "", pagekeys::tenpuReadResult, "",
     "RecvTenpuFileReadOnMemory", true, PageHandler::CLTenpImageControl, "tenpuFileReadOnMemory"},
    {"SignSetCertificateICCard", pagekeys::signICCardArgs, "", pagekeys::certificateResult, "",
     "RecvSignSetCertificateICCard", false, PageHandler::CLSignature, "signSetCertificateICCard"},
    {"SignSetCertificateP12", pagekeys::signP12Args, "", pagekeys::certificateResult, "",
     "RecvSignSetCertificateP12", false, PageHandler::CLSignature, "signSetCertificateP12"},
    {"SignToReport", pagekeys::userIdOnly, "reportData", pagekeys::resultAndErrCode, "signedReportData",
     "RecvSignToReport", false, PageHandler::CLSignature, "signToReport"},
    {"SignToCertificateRegistration", pagekeys::userIdOnly, "certRegData", pagekeys::resultAndErrCode,
     "signedCertRegData", "RecvSignToCertificateRegistration", false, PageHandler::CLSignature,
     "signToCertificateRegistration"},
    {"SignRelease", pagekeys::empty, "", pagekeys::empty, "", "", false, PageHandler::CLSignature, "signRelease"},
    {"SignLoadInfomation", pagekeys::passwordOnly, "", pagekeys::signLoadResult, "", "RecvSignLoadInfomation", false,
     PageHandler::CLSignature, "signLoadInfomation"},
};

// The entry of `name` (compared exactly, case included); nullptr for an unknown name.
constexpr const PageFunction* findPageFunction(std::string_view name) {
    // A linear scan in table order. Names are unique, so the first match is the only one, and the
    // returned pointer into the static array stays valid for the whole program. For example,
    // "StartProcess" gives the second entry, while "startprocess" gives nullptr.
    for (const auto& f : kPageFunctions) {
        if (f.name == name) return &f;
    }
    // Also returned for an empty name, since no entry has one.
    return nullptr;
}

// The functions that reach Harlune through a library: every one but the four of their own.
constexpr bool isLibraryFunction(const PageFunction& f) { return f.handler != PageHandler::AppDelegate && !f.replyName.empty(); }

}  // namespace stavik
