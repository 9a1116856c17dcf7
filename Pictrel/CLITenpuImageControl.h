#pragma once
// Harlune's entry to the attachment library: set named parameters, then run one operation and
// read its result. Every outcome is "S_OK" or "E_FAIL" with a message code; nothing is thrown.
// Calls come one at a time: the parameters are the process's, shared by every object.

#include <cstdint>
#include <memory>
#include <string>

#include "PictrelExport.h"

namespace pictrel {

class PICTREL_EXPORT CLIProcessingResult {
public:
    CLIProcessingResult();
    virtual ~CLIProcessingResult();

    // Every text empty, both sizes 0.
    void initialize();
    // Base64Data := the NUL-terminated text (unchanged for null); the length is not used.
    void setBase64EncodeData(const unsigned char* buffer, int64_t length);

    const std::string& Result() const { return m_Result; }
    void setResult(std::string v) { m_Result = std::move(v); }
    const std::string& ErrorCode() const { return m_ErrorCode; }
    void setErrorCode(std::string v) { m_ErrorCode = std::move(v); }
    int64_t FileSize() const { return m_FileSize; }
    void setFileSize(int64_t v) { m_FileSize = v; }
    int64_t Base64EncodeFileSize() const { return m_Base64EncodeFileSize; }
    void setBase64EncodeFileSize(int64_t v) { m_Base64EncodeFileSize = v; }
    const std::string& OutputFilePath() const { return m_OutputFilePath; }
    void setOutputFilePath(std::string v) { m_OutputFilePath = std::move(v); }
    const std::string& XTXData() const { return m_XTXData; }
    void setXTXData(std::string v) { m_XTXData = std::move(v); }
    const std::string& Base64Data() const { return m_Base64Data; }
    void setBase64Data(std::string v) { m_Base64Data = std::move(v); }

private:
    std::string m_Result;
    std::string m_ErrorCode;
    int64_t m_FileSize = 0;
    int64_t m_Base64EncodeFileSize = 0;
    std::string m_OutputFilePath;
    std::string m_XTXData;
    std::string m_Base64Data;
};

class PICTREL_EXPORT CLITenpuImageControl {
public:
    CLITenpuImageControl();
    virtual ~CLITenpuImageControl();

    std::string initializeInput();
    std::string clearData();
    // Type names "long", "integer", "boolean", "string"; a null argument gives "E_FAIL".
    std::string setInputParameter(const char* name, const char* value, const char* type);

    std::unique_ptr<CLIProcessingResult> doFileCheck();
    std::unique_ptr<CLIProcessingResult> doPDFCheck();
    std::unique_ptr<CLIProcessingResult> doFileReadOnMemory();
    std::unique_ptr<CLIProcessingResult> doBase64Decode();
    std::unique_ptr<CLIProcessingResult> doViewImage();
    // The checks of doViewImage (the file, its extension, its format) without opening the file.
    std::unique_ptr<CLIProcessingResult> doViewCheck();
    std::unique_ptr<CLIProcessingResult> doCreateTenpuImageXTX();
};

}  // namespace pictrel
