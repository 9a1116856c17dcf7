#pragma once
// The signer's result codes with their names, its exception, and the pattern by which an entry
// point turns the outcome of its work into a result name.

#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "CLCDebugDump.h"
#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

enum RESULT : int32_t {
    RESULT_S_OK = 0,
    RESULT_E_ACCESSDENIED = 1,
    RESULT_CRYPT_E_NO_MATCH = 2,
    RESULT_E_POINTER = 3,
    RESULT_E_FAIL = 4,
    RESULT_S_NON_TARGET = 5,
    RESULT_E_INVALIDARG = 6,
    RESULT_ERROR_FILE_NOT_FOUND = 7,
    RESULT_ERROR_INVALID_PASSWORD = 8,
    RESULT_E_CARDLOCK = 9,
};

// Code to name for the codes 0 to 9; built on first use and never changed.
const std::map<RESULT, std::string>& signerResultMap();
// The name of a code; "E_FAIL" for a code outside the map. Valid for the life of the process.
const char* signerResultName(int32_t code);

class CLCSignerException : public std::exception {
public:
    CLCSignerException(std::string methodName, std::string message, std::string errCode, std::string srcFileName,
                       int32_t lineNumber, int32_t lastErrorCode);
    CLCSignerException(const CLCSignerException&) = default;
    CLCSignerException& operator=(const CLCSignerException&) = default;
    ~CLCSignerException() override;

    const char* what() const noexcept override;
    virtual std::string getErrCode() const;
    // The detail code, only for the error code "HE19999E"; "" otherwise.
    virtual std::string getErrDetail() const;
    virtual int32_t getLineNumber() const;
    virtual std::string getSrcFileName() const;
    virtual int32_t getLastErrorCode() const;
    virtual std::string getMethodName() const;

    // "\n<file name>-<kind letter><line, 5 digits>-<last error, 10 characters>"; "" without a file.
    static std::string genarateErrorDetailCode(const std::string& srcFileName, int32_t lineNumber,
                                               int32_t lastErrorCode);
    static std::string getFileName(const std::string& path);
    static std::string getExtension(const std::string& path);

private:
    std::string m_message;
    std::string m_errCode;
    std::string m_errDetail;
    int32_t m_lineNumber;
    std::string m_srcFileName;
    std::string m_methodName;
    int32_t m_lastErrorCode;
};

// Throws a CLCSignerException raised at this line of this source file.
#define CLC_SIGNER_THROW(method, message, errCode, lastErrorCode) \
    throw ::NORVO_LIB_NS::CLCSignerException((method), (message), (errCode), __FILE_NAME__, __LINE__, (lastErrorCode))

// Runs an entry point's work (returning a RESULT) and answers the result name. A
// CLCSignerException becomes one debug-log record at the place that raised it and the name of
// its last-error number; anything else becomes a record at the entry point (file, line, method)
// with the message " 想定しないエラー" and "E_FAIL". Nothing is thrown.
template <typename Work>
const char* CLCSignerEntryPoint(const char* file, int32_t line, const char* method, Work&& work) noexcept {
    try {
        return signerResultName(work());
    } catch (const CLCSignerException& e) {
        try {
            CLCDebugDump::OutputLog(e.getSrcFileName().c_str(), e.getLineNumber(), e.getMethodName().c_str(), e.what());
        } catch (...) {
        }
        return signerResultName(e.getLastErrorCode());
    } catch (...) {
        CLCDebugDump::OutputLog(file, line, method, " 想定しないエラー");
        return signerResultName(RESULT_E_FAIL);
    }
}

}  // namespace NORVO_LIB_NS
