#include "CLCTenpuImageManager.h"

#include <cstdlib>
#include <new>

#include "CLCTenpuImageFile.h"
#include "CLCTenpuImageXtx.h"
#include "PictrelNative.h"

namespace pictrel {

CLCTenpuImageManager::~CLCTenpuImageManager() { ReleaseAllocateMemory(); }

bool CLCTenpuImageManager::SetInputParameter(const char* name, const char* value, const char* type) {
    return SetWith([&](CLCInputParameterMap& map) { return map.SetParameter(name, value, type); });
}

bool CLCTenpuImageManager::SetInputParameter(const char* name, std::string&& value, const char* type) {
    return SetWith([&](CLCInputParameterMap& map) { return map.SetParameter(name, std::move(value), type); });
}

template <typename Set>
bool CLCTenpuImageManager::SetWith(Set set) {
    try {
        if (!m_pParameterMap) {
            m_pParameterMap = std::make_unique<CLCInputParameterMap>();
        }
        return set(*m_pParameterMap);
    } catch (const std::bad_alloc&) {
        PICTREL_LOG("CLCTenpuImageManager::SetInputParameter", "メモリ確保に失敗しました。");
    } catch (...) {
        PICTREL_LOG("CLCTenpuImageManager::SetInputParameter", "予期せぬ例外が発生しました。");
    }
    return false;
}

void CLCTenpuImageManager::ClearData() {
    try {
        m_strErrorCode.clear();
        m_strOutputFilePath.clear();
        m_strXTXData.clear();
        m_strXTXData.shrink_to_fit();
        m_nFileSize = 0;
        ReleaseBase64Data();
        ReleaseParameterMap();
    } catch (...) {
        PICTREL_LOG("CLCTenpuImageManager::ClearData", "予期せぬ例外が発生しました。");
    }
}

template <typename Step>
bool CLCTenpuImageManager::Run(const char* method, Step step) {
    try {
        return step();
    } catch (...) {
        m_strErrorCode = "HE90001E";
        PICTREL_LOG(method, "予期せぬ例外が発生しました。");
        return false;
    }
}

bool CLCTenpuImageManager::FileCheck() {
    return Run("CLCTenpuImageManager::FileCheck", [this] {
        CLCTenpuImageFile worker(this, m_pParameterMap.get());
        return worker.Validate() && worker.CalcBase64EncodeSize() && worker.UpperLimitSizeCheck();
    });
}

bool CLCTenpuImageManager::FormatCheck() {
    return Run("CLCTenpuImageManager::FormatCheck", [this] {
        CLCTenpuImagePDF worker(this, m_pParameterMap.get());
        return worker.ExtensionCheck(nullptr) && worker.FormatCheck(nullptr, 0);
    });
}

bool CLCTenpuImageManager::FileReadOnMemory() {
    return Run("CLCTenpuImageManager::FileReadOnMemory", [this] {
        CLCTenpuImageFile worker(this, m_pParameterMap.get());
        return worker.FileReadOnMemory();
    });
}

bool CLCTenpuImageManager::Base64Decode() {
    return Run("CLCTenpuImageManager::Base64Decode", [this] {
        CLCTenpuImagePDF worker(this, m_pParameterMap.get());
        CLCTenpuImageFile::DecodedText decoded;
        return worker.Base64Decode(decoded) && worker.FileOutput(decoded);
    });
}

bool CLCTenpuImageManager::ViewImage() { return View("CLCTenpuImageManager::ViewImage", true); }

bool CLCTenpuImageManager::ViewCheck() { return View("CLCTenpuImageManager::ViewCheck", false); }

bool CLCTenpuImageManager::View(const char* method, bool open) {
    return Run(method, [this, open] {
        CLCTenpuImagePDF worker(this, m_pParameterMap.get());
        return worker.Validate() && worker.ExtensionCheck(nullptr) && worker.FormatCheck(nullptr, 0) &&
               (!open || worker.ViewAssociationApp());
    });
}

bool CLCTenpuImageManager::CreateTenpuImageXTX() {
    return Run("CLCTenpuImageManager::CreateTenpuImageXTX", [this] {
        bool ok = false;
        {
            CLCTenpuImageXtx worker(this, m_pParameterMap.get());
            m_strXTXData.clear();
            ok = worker.CreateXtxData(m_strXTXData);
        }
        if (!ok) {
            m_strXTXData.clear();
            m_strXTXData.shrink_to_fit();
        }
        return ok;
    });
}

unsigned char* CLCTenpuImageManager::GetBase64Data(int64_t* size) {
    unsigned char* out = m_pBase64Data;
    if (size) *size = out ? m_nBase64Size : 0;
    m_pBase64Data = nullptr;
    m_nBase64Size = 0;
    return out;
}

void CLCTenpuImageManager::SetBase64Data(unsigned char* buffer, int64_t size) {
    if (m_pBase64Data && m_pBase64Data != buffer) std::free(m_pBase64Data);
    m_pBase64Data = buffer;
    m_nBase64Size = size;
}

void CLCTenpuImageManager::ReleaseBase64Data() {
    std::free(m_pBase64Data);
    m_pBase64Data = nullptr;
    m_nBase64Size = 0;
}

void CLCTenpuImageManager::ReleaseParameterMap() { m_pParameterMap.reset(); }

void CLCTenpuImageManager::ReleaseAllocateMemory() {
    ReleaseBase64Data();
    ReleaseParameterMap();
}

}  // namespace pictrel
