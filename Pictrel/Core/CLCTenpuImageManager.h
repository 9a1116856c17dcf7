#pragma once
// The process's one operation driver: owns the parameters and the outcome of the last
// operation, and runs each operation with a worker built for that call.

#include <cstdint>
#include <memory>
#include <string>

#include "CLCInputParameterMap.h"

namespace pictrel {

class CLCTenpuImageManager {
public:
    // Largest file read into base64: its text must still fit one message from the page
    // (64 MiB) when it comes back inside an attachment document.
    static constexpr int64_t kDefaultReadSizeLimit = 32LL * 1024 * 1024;

    CLCTenpuImageManager() = default;
    CLCTenpuImageManager(const CLCTenpuImageManager&) = delete;
    CLCTenpuImageManager& operator=(const CLCTenpuImageManager&) = delete;
    virtual ~CLCTenpuImageManager();

    bool SetInputParameter(const char* name, const char* value, const char* type);
    // The same, a large value taken over rather than copied.
    bool SetInputParameter(const char* name, std::string&& value, const char* type);
    void ClearData();

    bool FileCheck();
    bool FormatCheck();
    bool FileReadOnMemory();
    bool Base64Decode();
    bool ViewImage();
    // The checks of ViewImage without the opening.
    bool ViewCheck();
    bool CreateTenpuImageXTX();

    std::string GetErrorCode() const { return m_strErrorCode; }
    std::string GetOutputFilePath() const { return m_strOutputFilePath; }
    std::string GetXTXData() const { return m_strXTXData; }
    int64_t GetFileSize() const { return m_nFileSize; }
    int64_t GetBase64EncodeFileSize() const { return m_nBase64Size; }
    // Hands the buffer over (free it with free); the manager keeps none and size 0.
    unsigned char* GetBase64Data(int64_t* size);
    void SetErrorCode(const std::string& code) { m_strErrorCode = code; }
    void SetOutputFilePath(const std::string& path) { m_strOutputFilePath = path; }
    void SetXTXData(std::string text) { m_strXTXData = std::move(text); }
    std::string& XTXData() { return m_strXTXData; }
    // Takes ownership of a malloc'd buffer; a null buffer records only the size.
    void SetBase64Data(unsigned char* buffer, int64_t size);
    void SetFileSize(int64_t size) { m_nFileSize = size; }
    void ReleaseBase64Data();
    void ReleaseParameterMap();
    void ReleaseAllocateMemory();

    CLCInputParameterMap* ParameterMap() const { return m_pParameterMap.get(); }

    int64_t ReadSizeLimit() const { return m_nReadSizeLimit; }
    void SetReadSizeLimit(int64_t limit) { m_nReadSizeLimit = limit; }

private:
    // Stores one parameter, making the store first.
    template <typename Set>
    bool SetWith(Set set);
    // Runs one operation: an exception becomes "HE90001E" and false.
    template <typename Step>
    bool Run(const char* method, Step step);
    // The view's checks, then the opening when `open`.
    bool View(const char* method, bool open);

    std::unique_ptr<CLCInputParameterMap> m_pParameterMap;
    std::string m_strErrorCode;
    std::string m_strOutputFilePath;
    std::string m_strXTXData;
    unsigned char* m_pBase64Data = nullptr;
    int64_t m_nFileSize = 0;
    int64_t m_nBase64Size = 0;
    int64_t m_nReadSizeLimit = kDefaultReadSizeLimit;
};

}  // namespace pictrel
