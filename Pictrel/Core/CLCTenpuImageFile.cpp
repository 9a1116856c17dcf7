#include "CLCTenpuImageFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CLCBase64Data.h"
#include "CLCTenpuImageManager.h"
#include "CLCTenpuImageUtil.h"
#include "PictrelNative.h"
#include "platform/Files.h"

namespace pictrel {

namespace {

using FreeBuffer = std::unique_ptr<unsigned char, decltype(&std::free)>;

std::string withPath(const char* message, const std::string& path) { return std::string(message) + "(" + path + ")"; }

const char* base64Message(int code) {
    switch (code) {
    case CLCBase64Data::kNotConverted: return "Base64エンコードに失敗しました。";
    case CLCBase64Data::kNoMemory: return "メモリ確保に失敗しました。";
    case CLCBase64Data::kException: return "予期せぬ例外が発生しました。";
    default: return "想定外エラーが発生しました。";
    }
}

// Logs why a file could not be read, under `method`.
void logReadFailure(const char* method, int code, const char* path) {
    switch (code) {
    case 2: PICTREL_LOG(method, "予期せぬ例外が発生しました。"); break;
    case CLCMacOSNative::kFileNoMemory: PICTREL_LOG(method, "メモリ確保に失敗しました。"); break;
    case CLCMacOSNative::kFileMissing: PICTREL_LOG(method, withPath("ファイルが存在しません。", path).c_str()); break;
    case CLCMacOSNative::kFileUnreadable:
        PICTREL_LOG(method, withPath("ファイル読み込みに失敗しました。", path).c_str());
        break;
    default: PICTREL_LOG(method, "想定外エラーが発生しました。"); break;
    }
}

int writeResult(int code, const char* path) {
    if (code == CLCMacOSNative::kFileOk) return 0;
    if (code == CLCMacOSNative::kFileUnwritable) {
        PICTREL_LOG("CLCFile::WriteFileData", withPath("ファイル書き込みに失敗しました。", path).c_str());
    } else {
        PICTREL_LOG("CLCFile::WriteFileData", "想定外エラーが発生しました。");
    }
    return -1;
}

// Text read and bytes written per piece while decoding, and bytes read per piece while encoding
// (whole lines of text): small enough that the piece stays in the cache and its buffer comes
// from the heap rather than from new pages.
constexpr std::size_t kDecodePiece = 1u << 16;
constexpr std::size_t kEncodePiece = CLCBase64Data::kLineBytes * 1024;

// Decodes `text` piece by piece, handing each piece's bytes to `take`: kOk, kNotConverted for a
// refused text, kNoMemory, or kException when `take` answers false.
int decodeInPieces(const std::string& text, const std::function<bool(const unsigned char*, std::size_t)>& take) {
    FreeBuffer out(static_cast<unsigned char*>(std::malloc(CLCBase64Data::Decoder::capacity(kDecodePiece))), &std::free);
    if (!out) return CLCBase64Data::kNoMemory;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    CLCBase64Data::Decoder decoder;
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size(); at += kDecodePiece) {
        if (!decoder.update(p + at, std::min(kDecodePiece, text.size() - at), out.get(), &n)) {
            return CLCBase64Data::kNotConverted;
        }
        if (!take(out.get(), n)) return CLCBase64Data::kException;
    }
    if (!decoder.finish(out.get(), &n)) return CLCBase64Data::kNotConverted;
    return take(out.get(), n) ? CLCBase64Data::kOk : CLCBase64Data::kException;
}

}  // namespace

// ---- CLCFile ----

CLCFile::~CLCFile() = default;

bool CLCFile::Validate(const char* path) {
    static const char* const kMethod = "CLCFile::Validate";
    m_bExists = true;
    m_bReadable = true;
    m_nSize = 0;
    if (!path) {
        PICTREL_LOG(kMethod, "想定外エラーが発生しました。");
        return false;
    }
    if (!CLCMacOSNative::pathFileExists(path)) {
        m_bExists = false;
        m_bReadable = false;
        PICTREL_LOG(kMethod, withPath("ファイルが存在しません。", path).c_str());
        return true;
    }
    if (!CLCMacOSNative::pathFileIsRead(path)) {
        m_bReadable = false;
        PICTREL_LOG(kMethod, withPath("ファイル読み込みに失敗しました。", path).c_str());
        return true;
    }
    m_nSize = CLCMacOSNative::getFileSize(path);
    if (m_nSize < 0) {
        m_nSize = -1;
        PICTREL_LOG(kMethod, withPath("ファイル読み込みに失敗しました。", path).c_str());
        return false;
    }
    if (m_nSize == 0) PICTREL_LOG(kMethod, withPath("ファイルのサイズがゼロです。", path).c_str());
    return true;
}

int64_t CLCFile::ReadFileData(const char* path, unsigned char** buffer, int64_t limit) {
    static const char* const kMethod = "CLCFile::ReadFileData";
    if (!path || !buffer) {
        PICTREL_LOG(kMethod, "想定外エラーが発生しました。");
        return -1;
    }
    int64_t size = limit;
    int code = CLCMacOSNative::readBinaryFile(path, buffer, &size);
    if (code == CLCMacOSNative::kFileOk) return size;
    logReadFailure(kMethod, code, path);
    return -1;
}

int CLCFile::WriteFileData(const char* path, const unsigned char* bytes, std::size_t length) {
    static const char* const kMethod = "CLCFile::WriteFileData";
    if (!path || (!bytes && length > 0)) {
        PICTREL_LOG(kMethod, "想定外エラーが発生しました。");
        return -1;
    }
    return writeResult(CLCMacOSNative::writeBinaryFile(path, bytes, length), path);
}

int CLCFile::WriteFileData(const char* path, const std::function<bool(int fd)>& fill) {
    if (!path || !fill) {
        PICTREL_LOG("CLCFile::WriteFileData", "想定外エラーが発生しました。");
        return -1;
    }
    return writeResult(CLCMacOSNative::writeBinaryFile(path, fill), path);
}

// ---- CLCTenpuImageFile ----

CLCTenpuImageFile::CLCTenpuImageFile(CLCTenpuImageManager* manager, CLCInputParameterMap* parameters)
    : m_pManager(manager), m_pParameters(parameters) {}

CLCTenpuImageFile::~CLCTenpuImageFile() = default;

bool CLCTenpuImageFile::ExtensionCheck(const char*) { return false; }

bool CLCTenpuImageFile::FormatCheck(const unsigned char*, std::size_t) { return false; }

bool CLCTenpuImageFile::Fail(const char* code, const char* method, const char* message) {
    m_pManager->SetErrorCode(code);
    if (message) PICTREL_LOG(method, message);
    return false;
}

bool CLCTenpuImageFile::Required(const char* name, CLCVariant& out, const char* method) {
    if (!m_pParameters) return Fail("HE90001E", method, "HE90001E");
    if (!m_pParameters->GetParameter(name, out)) {
        std::string message = std::string("パラメータ ") + name + " が未設定です。";
        return Fail("HE90001E", method, message.c_str());
    }
    return true;
}

bool CLCTenpuImageFile::Validate() {
    static const char* const kMethod = "CLCTenpuImageFile::Validate";
    CLCVariant path;
    if (!Required("FilePath", path, kMethod)) return false;
    m_strFilePath = path.GetString();
    CLCFile file;
    if (!file.Validate(m_strFilePath.c_str())) return Fail("HE90001E", kMethod, nullptr);
    if (!file.IsFileExists()) return Fail("HE90002E", kMethod, "ファイルが存在しません。");
    if (!file.IsFileRead()) return Fail("HE90003E", kMethod, "ファイルが読み込めません。");
    if (file.GetFileSize() == 0) return Fail("HE90004E", kMethod, "ファイルのサイズが 0 バイトです。");
    m_nFileSize = file.GetFileSize();
    m_pManager->SetFileSize(m_nFileSize);
    return true;
}

bool CLCTenpuImageFile::CalcBase64EncodeSize() {
    int64_t size = CLCBase64Data::calcBase64EncodeSize(m_nFileSize);
    if (size == 0) {
        return Fail("HE90001E", "CLCTenpuImageFile::CalcBase64EncodeSize(call calcBase64EncodeSize)",
                    "予期せぬ例外が発生しました。");
    }
    m_pManager->SetBase64Data(nullptr, size);
    return true;
}

bool CLCTenpuImageFile::UpperLimitSizeCheck() {
    static const char* const kMethod = "CLCTenpuImageFile::UpperLimitSizeCheck";
    CLCVariant limit;
    if (!Required("UpperLimitSize", limit, kMethod)) return false;
    if (limit.GetVarType() == VT_BSTR && limit.GetString().empty()) return true;
    if (limit.GetVarType() != VT_I4) {
        std::string message = "パラメータ値が不正です。(UpperLimitSize = " + limit.GetString() + ")";
        return Fail("HE90001E", kMethod, message.c_str());
    }
    int64_t value = limit.GetLong();
    uint64_t bound = value < 1 ? 0 : static_cast<uint64_t>(value);
    if (bound >= static_cast<uint64_t>(m_nFileSize)) return true;
    return Fail("HE90007E", kMethod, "ファイルサイズが上限値を超えています。");
}

bool CLCTenpuImageFile::FileReadOnMemory() {
    static const char* const kMethod = "CLCTenpuImageFile::FileReadOnMemory";
    CLCVariant source;
    if (!Required("SourceFilePath", source, kMethod)) return false;
    std::string path = source.GetString();
    // Read one byte past the limit to tell a file over it, without reading more. The file is
    // read in pieces of whole lines, each encoded straight into the text.
    const int64_t limit = m_pManager->ReadSizeLimit();
    CLCMacOSNative::FileReader reader;
    int code = reader.open(path.c_str(), limit + 1);
    if (code != CLCMacOSNative::kFileOk) {
        logReadFailure("CLCFile::ReadFileData", code, path.c_str());
        return Fail("HE90010E", kMethod, nullptr);
    }
    if (reader.size() == 0) return Fail("HE90010E", kMethod, nullptr);
    const auto textSize = static_cast<std::size_t>(CLCBase64Data::calcBase64EncodeSize(static_cast<int64_t>(reader.size())));
    FreeBuffer text(textSize ? static_cast<unsigned char*>(platform::files::allocateBuffer(textSize + 1)) : nullptr,
                    &std::free);
    if (!text) {
        return Fail("HE90001E", "CLCTenpuImageFile::FileReadOnMemory(call base64Encode)",
                    base64Message(CLCBase64Data::kNoMemory));
    }
    FreeBuffer piece(static_cast<unsigned char*>(std::malloc(kEncodePiece)), &std::free);
    if (!piece) {
        logReadFailure("CLCFile::ReadFileData", CLCMacOSNative::kFileNoMemory, path.c_str());
        return Fail("HE90010E", kMethod, nullptr);
    }
    int64_t count = 0;
    std::size_t textLength = 0;
    while (true) {
        int64_t n = reader.read(piece.get(), kEncodePiece);
        if (n < 0) {
            logReadFailure("CLCFile::ReadFileData", CLCMacOSNative::kFileUnreadable, path.c_str());
            return Fail("HE90010E", kMethod, nullptr);
        }
        if (n == 0) break;
        textLength += CLCBase64Data::encodeLines(piece.get(), static_cast<std::size_t>(n), text.get() + textLength);
        count += n;
    }
    if (count == 0) return Fail("HE90010E", kMethod, nullptr);
    if (count > limit) {
        std::string message = "ファイルサイズが上限値を超えています。(" + path + ")";
        return Fail("HE90010E", kMethod, message.c_str());
    }
    text.get()[textLength] = 0;
    m_pManager->SetBase64Data(text.release(), static_cast<int64_t>(textLength));
    return true;
}

bool CLCTenpuImageFile::Base64Decode(DecodedText& decoded) {
    static const char* const kMethod = "CLCTenpuImageFile::Base64Decode";
    static const char* const kCall = "CLCTenpuImageFile::Base64Decode(call base64Decode)";
    if (!m_pParameters) return Fail("HE90001E", kMethod, "HE90001E");
    // The text is read where it is stored (it can be tens of megabytes) and decoded here only
    // to be checked; FileOutput decodes it again into the file.
    const CLCVariant* text = m_pParameters->FindParameter("Base64EncodeString");
    if (!text) return Fail("HE90001E", kMethod, "パラメータ Base64EncodeString が未設定です。");
    const std::string& s = text->GetText();
    if (s.empty()) return Fail("HE90009E", kCall, base64Message(CLCBase64Data::kNoInput));
    decoded = DecodedText{&s, 0, {}};
    int code = decodeInPieces(s, [&decoded](const unsigned char* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n && decoded.length + i < sizeof decoded.head; ++i) {
            decoded.head[decoded.length + i] = bytes[i];
        }
        decoded.length += n;
        return true;
    });
    return code == CLCBase64Data::kOk || Fail("HE90009E", kCall, base64Message(code));
}

bool CLCTenpuImageFile::FileOutput(const DecodedText& decoded) {
    static const char* const kMethod = "CLCTenpuImageFile::FileOutput";
    if (!m_pParameters) return Fail("HE90001E", kMethod, "HE90001E");
    CLCVariant folder, name, digits, trials, overwrite;
    if (!Required("OutputFolderPath", folder, kMethod) || !Required("OutputFileName", name, kMethod) ||
        !Required("NumberOfDigits", digits, kMethod) || !Required("NumberOfTrials", trials, kMethod) ||
        !Required("OverwriteFileFlag", overwrite, kMethod)) {
        return false;
    }
    auto number = [&](const char* key, const CLCVariant& v, int64_t empty, int64_t& out) {
        if (v.GetVarType() == VT_BSTR && v.GetString().empty()) {
            out = empty;
            return true;
        }
        if (v.GetVarType() != VT_I4) {
            std::string message = std::string("パラメータ値が不正です。(") + key + " = " + v.GetString() + ")";
            return Fail("HE90001E", kMethod, message.c_str());
        }
        out = v.GetLong();
        return true;
    };
    int64_t digitCount = 0, trialCount = 0;
    if (!number("NumberOfDigits", digits, 0, digitCount) || !number("NumberOfTrials", trials, 100, trialCount)) {
        return false;
    }
    const bool replace = overwrite.GetVarType() == VT_BOOL && overwrite.GetBool();

    if (!ExtensionCheck(name.GetCharPtr())) return false;
    if (!decoded.text || !FormatCheck(decoded.head, std::min(decoded.length, sizeof decoded.head))) return false;

    CLCVariant base;
    if (!Required("OutputBaseFolderPath", base, kMethod)) return false;

    // Names from the page stay below the base folder: plain relative names only.
    const std::string folderText = folder.GetString();
    const std::string nameText = name.GetString();
    const std::string baseText = base.GetString();
    if (baseText.empty() || baseText.front() != '/' || (!folderText.empty() && !CLCTenpuImageUtil::IsPlainRelativePath(folderText, false)) ||
        !CLCTenpuImageUtil::IsPlainRelativePath(nameText, true)) {
        return Fail("HE90001E", kMethod, withPath("出力先パスが不正です。", folderText + "/" + nameText).c_str());
    }
    auto clamp = [](int64_t v) { return static_cast<int>(v < -1 ? -1 : (v > 100000 ? 100000 : v)); };
    const int digitsInt = clamp(digitCount);
    std::string path;
    if (!CLCTenpuImageUtil::IsBelowWithoutLinks(baseText, CLCMacOSNative::appendFilePath(baseText.c_str(), folderText.c_str()) + "/x") ||
        !CLCTenpuImageUtil::CreateFilePath(baseText.c_str(), folderText.c_str(), nameText.c_str(), digitsInt,
                                           clamp(trialCount), replace, path)) {
        return Fail("HE90001E", kMethod, nullptr);
    }
    auto dropRandomFolder = [&] {
        if (digitsInt < 1) return;
        std::size_t slash = path.find_last_of('/');
        if (slash != std::string::npos) ::rmdir(path.substr(0, slash).c_str());
    };
    if (!CLCTenpuImageUtil::IsBelowWithoutLinks(baseText, path)) {
        dropRandomFolder();
        return Fail("HE90001E", kMethod, withPath("出力先パスが不正です。", path).c_str());
    }
    struct stat st {};
    if (!replace && ::lstat(path.c_str(), &st) == 0) {
        return Fail("HE90001E", kMethod, withPath("出力先にファイルが存在しています。", path).c_str());
    }
    // The text was checked whole: decoding it again cannot fail.
    auto decodeInto = [&decoded](int fd) {
        return decodeInPieces(*decoded.text, [fd](const unsigned char* bytes, std::size_t n) {
                   return platform::files::writeAll(fd, {reinterpret_cast<const char*>(bytes), n});
               }) == CLCBase64Data::kOk;
    };
    CLCFile file;
    if (!CLCTenpuImageUtil::MakeDirectory(path.c_str()) || file.WriteFileData(path.c_str(), decodeInto) != 0) {
        dropRandomFolder();
        return Fail("HE90001E", kMethod, nullptr);
    }
    m_pManager->SetOutputFilePath(path);
    return true;
}

bool CLCTenpuImageFile::ViewAssociationApp() {
    static const char* const kMethod = "CLCTenpuImageFile::ViewAssociationApp";
    if (m_strFilePath.empty()) return Fail("HE90001E", kMethod, "想定外エラーが発生しました。");
    if (!CLCMacOSNative::openFile(m_strFilePath.c_str())) {
        return Fail("HE90008E", kMethod, "アプリケーションの起動に失敗しました。");
    }
    return true;
}

// ---- CLCTenpuImagePDF ----

CLCTenpuImagePDF::~CLCTenpuImagePDF() = default;

bool CLCTenpuImagePDF::ExtensionCheck(const char* name) {
    static const char* const kMethod = "CLCTenpuImagePDF::ExtensionCheck";
    std::string text;
    if (name) {
        text = name;
    } else {
        CLCVariant path;
        if (!Required("FilePath", path, kMethod)) return false;
        text = path.GetString();
    }
    if (text.empty()) return Fail("HE90001E", kMethod, "想定外エラーが発生しました。");
    std::size_t dot = text.find_last_of('.');
    std::string extension = dot == std::string::npos ? std::string() : text.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".pdf") return true;
    return Fail("HE90005E", kMethod, "無効な拡張子のファイルです。");
}

bool CLCTenpuImagePDF::FormatCheck(const unsigned char* bytes, std::size_t length) {
    static const char* const kMethod = "CLCTenpuImagePDF::FormatCheck";
    FreeBuffer held(nullptr, &std::free);
    if (!bytes) {
        CLCVariant path;
        if (!Required("FilePath", path, kMethod)) return false;
        unsigned char* raw = nullptr;
        CLCFile file;
        int64_t count = file.ReadFileData(path.GetCharPtr(), &raw, 4);
        held.reset(raw);
        if (count < 0) return Fail("HE90001E", kMethod, nullptr);
        bytes = raw;
        length = static_cast<std::size_t>(count);
    }
    if (bytes && length >= 4 && std::memcmp(bytes, "%PDF", 4) == 0) return true;
    return Fail("HE90006E", kMethod, "無効な形式のファイルです。");
}

}  // namespace pictrel
