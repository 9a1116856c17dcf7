#include "CLITenpuImageControl.h"

#include <cstring>

#include "CLCTenpuImageControl.h"
#include "platform/Files.h"

namespace pictrel {

namespace {

enum class Op { FileCheck, PDFCheck, FileReadOnMemory, Base64Decode, ViewImage, ViewCheck, CreateTenpuImageXTX };

std::unique_ptr<CLIProcessingResult> run(Op op) {
    std::unique_ptr<CLIProcessingResult> out;
    try {
        out = std::make_unique<CLIProcessingResult>();
        out->initialize();
        CLCTenpuImageControl control;
        CLCProcessingResult* record = nullptr;
        switch (op) {
        case Op::FileCheck: record = control.DoFileCheck(); break;
        case Op::PDFCheck: record = control.DoPDFCheck(); break;
        case Op::FileReadOnMemory: record = control.DoFileReadOnMemory(); break;
        case Op::Base64Decode: record = control.DoBase64Decode(); break;
        case Op::ViewImage: record = control.DoViewImage(); break;
        case Op::ViewCheck: record = control.DoViewCheck(); break;
        case Op::CreateTenpuImageXTX: record = control.DoCreateTenpuImageXTX(); break;
        }
        if (!record) return out;
        const bool ok = record->GetResult() == "S_OK";
        switch (op) {
        case Op::FileCheck:
            if (ok) {
                out->setFileSize(record->GetFileSize());
                out->setBase64EncodeFileSize(record->GetBase64Size());
            }
            break;
        case Op::FileReadOnMemory:
            if (ok) out->setBase64EncodeData(record->GetBase64Data(), record->GetBase64Size());
            record->ReleaseBase64Data();
            break;
        case Op::Base64Decode:
            if (ok) out->setOutputFilePath(record->GetOutputFilePath());
            break;
        case Op::CreateTenpuImageXTX:
            if (ok) out->setXTXData(record->GetXTXData());
            break;
        default: break;
        }
        out->setErrorCode(record->GetErrorCode());
        out->setResult(record->GetResult());
    } catch (...) {
        // The result object is returned as far as it was filled.
    }
    return out;
}

}  // namespace

CLIProcessingResult::CLIProcessingResult() = default;
CLIProcessingResult::~CLIProcessingResult() = default;

void CLIProcessingResult::initialize() {
    m_Result.clear();
    m_ErrorCode.clear();
    m_FileSize = 0;
    m_Base64EncodeFileSize = 0;
    m_OutputFilePath.clear();
    m_XTXData.clear();
    m_Base64Data.clear();
}

void CLIProcessingResult::setBase64EncodeData(const unsigned char* buffer, int64_t) {
    if (!buffer) return;
    const char* text = reinterpret_cast<const char*>(buffer);
    const std::size_t length = std::strlen(text);
    m_Base64Data.clear();
    platform::files::reserveBuffer(m_Base64Data, length);
    m_Base64Data.assign(text, length);
}

CLITenpuImageControl::CLITenpuImageControl() = default;
CLITenpuImageControl::~CLITenpuImageControl() = default;

std::string CLITenpuImageControl::initializeInput() { return clearData(); }

std::string CLITenpuImageControl::clearData() {
    try {
        CLCTenpuImageControl control;
        return control.ClearData();
    } catch (...) {
        return "E_FAIL";
    }
}

std::string CLITenpuImageControl::setInputParameter(const char* name, const char* value, const char* type) {
    if (!name || !value || !type) return "E_FAIL";
    try {
        CLCTenpuImageControl control;
        return control.SetInputParameter(name, value, type);
    } catch (...) {
        return "E_FAIL";
    }
}

std::unique_ptr<CLIProcessingResult> CLITenpuImageControl::doFileCheck() { return run(Op::FileCheck); }
std::unique_ptr<CLIProcessingResult> CLITenpuImageControl::doPDFCheck() { return run(Op::PDFCheck); }
std::unique_ptr<CLIProcessingResult> CLITenpuImageControl::doFileReadOnMemory() { return run(Op::FileReadOnMemory); }
std::unique_ptr<CLIProcessingResult> CLITenpuImageControl::doBase64Decode() { return run(Op::Base64Decode); }
std::unique_ptr<CLIProcessingResult> CLITenpuImageControl::doViewImage() { return run(Op::ViewImage); }
std::unique_ptr<CLIProcessingResult> CLITenpuImageControl::doViewCheck() { return run(Op::ViewCheck); }
std::unique_ptr<CLIProcessingResult> CLITenpuImageControl::doCreateTenpuImageXTX() {
    return run(Op::CreateTenpuImageXTX);
}

}  // namespace pictrel
