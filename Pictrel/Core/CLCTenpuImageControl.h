#pragma once
// The entry class behind the front class: the process's one manager and the result record of
// the operation being answered.

#include <cstdint>
#include <string>

#include "CLCTenpuImageManager.h"

namespace pictrel {

class CLCProcessingResult {
public:
    CLCProcessingResult() = default;
    CLCProcessingResult(const CLCProcessingResult&) = delete;
    CLCProcessingResult& operator=(const CLCProcessingResult&) = delete;
    virtual ~CLCProcessingResult();

    void Initialize();
    // Takes a malloc'd buffer (a held one is freed).
    void SetBase64Data(unsigned char* buffer, int64_t size);
    void ReleaseBase64Data();

    const std::string& GetResult() const { return m_strResult; }
    void SetResult(std::string v) { m_strResult = std::move(v); }
    const std::string& GetErrorCode() const { return m_strErrorCode; }
    void SetErrorCode(std::string v) { m_strErrorCode = std::move(v); }
    const std::string& GetOutputFilePath() const { return m_strOutputFilePath; }
    void SetOutputFilePath(std::string v) { m_strOutputFilePath = std::move(v); }
    const std::string& GetXTXData() const { return m_strXTXData; }
    void SetXTXData(std::string v) { m_strXTXData = std::move(v); }
    const unsigned char* GetBase64Data() const { return m_pBase64Data; }
    int64_t GetFileSize() const { return m_nFileSize; }
    void SetFileSize(int64_t v) { m_nFileSize = v; }
    int64_t GetBase64Size() const { return m_nBase64Size; }
    void SetBase64Size(int64_t v) { m_nBase64Size = v; }

private:
    std::string m_strResult;
    std::string m_strErrorCode;
    std::string m_strOutputFilePath;
    std::string m_strXTXData;
    unsigned char* m_pBase64Data = nullptr;
    int64_t m_nFileSize = 0;
    int64_t m_nBase64Size = 0;
};

class CLCTenpuImageControl {
public:
    CLCTenpuImageControl();  // switches the debug log on when the debug-output variable is set
    CLCTenpuImageControl(const CLCTenpuImageControl&) = delete;
    CLCTenpuImageControl& operator=(const CLCTenpuImageControl&) = delete;
    virtual ~CLCTenpuImageControl();

    std::string ClearData();
    std::string SetInputParameter(const char* name, const char* value, const char* type);
    CLCProcessingResult* DoFileCheck();
    CLCProcessingResult* DoPDFCheck();
    CLCProcessingResult* DoFileReadOnMemory();
    CLCProcessingResult* DoBase64Decode();
    CLCProcessingResult* DoViewImage();
    CLCProcessingResult* DoViewCheck();
    CLCProcessingResult* DoCreateTenpuImageXTX();

    bool CreateResult();
    void ReleaseResult();

    // The process's manager.
    static CLCTenpuImageManager& Manager();

private:
    enum class Operation { FileCheck, PDFCheck, FileReadOnMemory, Base64Decode, ViewImage, ViewCheck, CreateTenpuImageXTX };
    CLCProcessingResult* Do(Operation operation, const char* method);

    static CLCTenpuImageManager m_TenpuImageManager;
    static CLCProcessingResult* m_pResult;
};

}  // namespace pictrel
