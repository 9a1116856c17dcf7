#include "CLCTenpuImageControl.h"

#include <cstdlib>
#include <new>

#include "PictrelNative.h"

namespace pictrel {

CLCProcessingResult::~CLCProcessingResult() { ReleaseBase64Data(); }

void CLCProcessingResult::Initialize() {
    ReleaseBase64Data();
    m_strResult.clear();
    m_strErrorCode.clear();
    m_strOutputFilePath.clear();
    m_strXTXData.clear();
    m_strXTXData.shrink_to_fit();
    m_nFileSize = 0;
    m_nBase64Size = 0;
}

void CLCProcessingResult::SetBase64Data(unsigned char* buffer, int64_t size) {
    if (m_pBase64Data && m_pBase64Data != buffer) std::free(m_pBase64Data);
    m_pBase64Data = buffer;
    m_nBase64Size = size;
}

void CLCProcessingResult::ReleaseBase64Data() {
    std::free(m_pBase64Data);
    m_pBase64Data = nullptr;
}

CLCTenpuImageManager CLCTenpuImageControl::m_TenpuImageManager;
CLCProcessingResult* CLCTenpuImageControl::m_pResult = nullptr;

CLCTenpuImageControl::CLCTenpuImageControl() { CLCDebugDump::InitDebugDump(); }

CLCTenpuImageControl::~CLCTenpuImageControl() { ReleaseResult(); }

CLCTenpuImageManager& CLCTenpuImageControl::Manager() { return m_TenpuImageManager; }

void CLCTenpuImageControl::ReleaseResult() {
    delete m_pResult;
    m_pResult = nullptr;
}

bool CLCTenpuImageControl::CreateResult() {
    if (m_pResult) return true;
    m_pResult = new (std::nothrow) CLCProcessingResult();
    return m_pResult != nullptr;
}

std::string CLCTenpuImageControl::ClearData() {
    try {
        m_TenpuImageManager.ClearData();
        ReleaseResult();
        return "S_OK";
    } catch (...) {
        PICTREL_LOG("CLCTenpuImageControl::ClearData", "予期せぬ例外が発生しました。");
        return "E_FAIL";
    }
}

std::string CLCTenpuImageControl::SetInputParameter(const char* name, const char* value, const char* type) {
    try {
        return m_TenpuImageManager.SetInputParameter(name, value, type) ? "S_OK" : "E_FAIL";
    } catch (...) {
        PICTREL_LOG("CLCTenpuImageControl::SetInputParameter", "予期せぬ例外が発生しました。");
        return "E_FAIL";
    }
}

CLCProcessingResult* CLCTenpuImageControl::Do(Operation operation, const char* method) {
    if (!CreateResult()) return nullptr;
    m_pResult->Initialize();
    std::string result = "E_FAIL";
    try {
        CLCTenpuImageManager& m = m_TenpuImageManager;
        bool ok = false;
        switch (operation) {
        case Operation::FileCheck: ok = m.FileCheck(); break;
        case Operation::PDFCheck: ok = m.FormatCheck(); break;
        case Operation::FileReadOnMemory: ok = m.FileReadOnMemory(); break;
        case Operation::Base64Decode: ok = m.Base64Decode(); break;
        case Operation::ViewImage: ok = m.ViewImage(); break;
        case Operation::ViewCheck: ok = m.ViewCheck(); break;
        case Operation::CreateTenpuImageXTX: ok = m.CreateTenpuImageXTX(); break;
        }
        if (ok) {
            result = "S_OK";
            switch (operation) {
            case Operation::FileCheck:
                m_pResult->SetFileSize(m.GetFileSize());
                m_pResult->SetBase64Size(m.GetBase64EncodeFileSize());
                break;
            case Operation::FileReadOnMemory: {
                int64_t size = 0;
                unsigned char* buffer = m.GetBase64Data(&size);
                m_pResult->SetBase64Data(buffer, size);
                break;
            }
            case Operation::Base64Decode: m_pResult->SetOutputFilePath(m.GetOutputFilePath()); break;
            case Operation::CreateTenpuImageXTX: m_pResult->SetXTXData(m.GetXTXData()); break;
            default: break;
            }
        } else {
            m_pResult->SetErrorCode(m.GetErrorCode());
        }
    } catch (...) {
        PICTREL_LOG(method, "予期せぬ例外が発生しました。");
    }
    m_pResult->SetResult(result);
    return m_pResult;
}

CLCProcessingResult* CLCTenpuImageControl::DoFileCheck() {
    return Do(Operation::FileCheck, "CLCTenpuImageControl::DoFileCheck");
}
CLCProcessingResult* CLCTenpuImageControl::DoPDFCheck() {
    return Do(Operation::PDFCheck, "CLCTenpuImageControl::DoPDFCheck");
}
CLCProcessingResult* CLCTenpuImageControl::DoFileReadOnMemory() {
    return Do(Operation::FileReadOnMemory, "CLCTenpuImageControl::DoFileReadOnMemory");
}
CLCProcessingResult* CLCTenpuImageControl::DoBase64Decode() {
    return Do(Operation::Base64Decode, "CLCTenpuImageControl::DoBase64Decode");
}
CLCProcessingResult* CLCTenpuImageControl::DoViewImage() {
    return Do(Operation::ViewImage, "CLCTenpuImageControl::DoViewImage");
}
CLCProcessingResult* CLCTenpuImageControl::DoViewCheck() {
    return Do(Operation::ViewCheck, "CLCTenpuImageControl::DoViewCheck");
}
CLCProcessingResult* CLCTenpuImageControl::DoCreateTenpuImageXTX() {
    return Do(Operation::CreateTenpuImageXTX, "CLCTenpuImageControl::DoCreateTenpuImageXTX");
}

}  // namespace pictrel
