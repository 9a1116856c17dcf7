#include "CLCSignerException.h"

#include <algorithm>
#include <cctype>

namespace NORVO_LIB_NS {

const std::map<RESULT, std::string>& signerResultMap() {
    static const std::map<RESULT, std::string> map = {
        {RESULT_S_OK, "S_OK"},
        {RESULT_E_ACCESSDENIED, "E_ACCESSDENIED"},
        {RESULT_CRYPT_E_NO_MATCH, "CRYPT_E_NO_MATCH"},
        {RESULT_E_POINTER, "E_POINTER"},
        {RESULT_E_FAIL, "E_FAIL"},
        {RESULT_S_NON_TARGET, "S_NON_TARGET"},
        {RESULT_E_INVALIDARG, "E_INVALIDARG"},
        {RESULT_ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
        {RESULT_ERROR_INVALID_PASSWORD, "ERROR_INVALID_PASSWORD"},
        {RESULT_E_CARDLOCK, "E_CARDLOCK"},
    };
    return map;
}

const char* signerResultName(int32_t code) {
    const auto& map = signerResultMap();
    auto it = map.find(static_cast<RESULT>(code));
    return (it != map.end() ? it : map.find(RESULT_E_FAIL))->second.c_str();
}

CLCSignerException::CLCSignerException(std::string methodName, std::string message, std::string errCode,
                                       std::string srcFileName, int32_t lineNumber, int32_t lastErrorCode)
    : m_message(std::move(message)),
      m_errCode(std::move(errCode)),
      m_errDetail(genarateErrorDetailCode(srcFileName, lineNumber, lastErrorCode)),
      m_lineNumber(lineNumber),
      m_srcFileName(std::move(srcFileName)),
      m_methodName(std::move(methodName)),
      m_lastErrorCode(lastErrorCode) {}

CLCSignerException::~CLCSignerException() = default;

const char* CLCSignerException::what() const noexcept { return m_message.c_str(); }
std::string CLCSignerException::getErrCode() const { return m_errCode; }
std::string CLCSignerException::getErrDetail() const { return m_errCode == "HE19999E" ? m_errDetail : std::string(); }
int32_t CLCSignerException::getLineNumber() const { return m_lineNumber; }
std::string CLCSignerException::getSrcFileName() const { return m_srcFileName; }
int32_t CLCSignerException::getLastErrorCode() const { return m_lastErrorCode; }
std::string CLCSignerException::getMethodName() const { return m_methodName; }

std::string CLCSignerException::getFileName(const std::string& path) {
    std::size_t sep = path.find_last_of("/\\");
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string CLCSignerException::getExtension(const std::string& path) {
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return {};
    std::string ext;
    for (unsigned char c : path.substr(dot + 1)) {
        if (!std::isspace(c)) ext += static_cast<char>(std::tolower(c));
    }
    return ext;
}

namespace {

std::string padded(int32_t value, std::size_t width) {
    std::string s = std::to_string(value);
    return s.size() < width ? std::string(width - s.size(), '0') + s : s;
}

}  // namespace

std::string CLCSignerException::genarateErrorDetailCode(const std::string& srcFileName, int32_t lineNumber,
                                                        int32_t lastErrorCode) {
    if (srcFileName.empty()) return {};
    try {
        std::string ext = getExtension(srcFileName);
        const char* kind = ext == "cpp" ? "A" : ext == "h" ? "B" : ext == "java" ? "C" : ext == "html" ? "D" : "X";
        return "\n" + getFileName(srcFileName) + "-" + kind + padded(lineNumber, 5) + "-" + padded(lastErrorCode, 10);
    } catch (...) {
        return {};
    }
}

}  // namespace NORVO_LIB_NS
