#include "CLISignature.h"

#include "CLCDebugDump.h"
#include "CLCMacOSNative.h"
#include "CLCSignature.h"
#include "CLCertificateInfo.h"
#include "PageDocument.h"
#include "platform/Text.h"

namespace NORVO_LIB_NS {

namespace {

CLICertificateInfo::Text text(const std::string& s) {
    if (!platform::text::isValidUtf8(s)) return std::nullopt;
    return s;
}

CLICertificateInfo::Array array(const std::vector<std::string>& list) {
    CLICertificateInfo::Array out;
    for (const std::string& s : list) out.push_back(platform::text::isValidUtf8(s) ? s : std::string());
    return out;
}

}  // namespace

CLISignature::CLISignature() = default;
CLISignature::~CLISignature() = default;

void CLISignature::setSign(std::unique_ptr<CLCSignature> sign) { m_sign = std::move(sign); }

std::unique_ptr<CLICertificateInfo> CLISignature::setCertInfo(const CLCertificateInfo& info) {
    auto out = std::make_unique<CLICertificateInfo>();
    std::string s;
    info.GetSerialNumber(s);
    out->setSerialNumber(text(s));
    info.GetIssuer(s);
    out->setIssuer(text(s));
    info.GetSubject(s);
    out->setSubject(text(s));
    info.GetIssuerAltName(s);
    out->setIssuerAltName(text(s));
    info.GetSubjectAltName(s);
    out->setSubjectAltName(text(s));
    info.GetNotBeforeTime(s);
    out->setNotBeforeDate(text(s));
    info.GetNotAfterTime(s);
    out->setNotAfterDate(text(s));
    CLCertificateInfo::List list;
    info.GetIssuerList(list);
    out->SetIssuerRDN(array(list));
    info.GetSubjectList(list);
    out->SetSubjectRDN(array(list));
    info.GetIssuerAltNameList(list);
    out->SetIssuerAltNameRDN(array(list));
    info.GetSubjectAltNameList(list);
    out->SetSubjectAltNameRDN(array(list));
    return out;
}

std::string CLISignature::setCertificate(bool icCard, const char* source, const char* secret,
                                         std::unique_ptr<CLICertificateInfo>* info) {
    CLCDebugDump::InitDebugDump();
    if (!source || !secret || !info) return signerResultName(RESULT_E_FAIL);
    try {
        m_sign.reset();
        m_sign = std::make_unique<CLCSignature>(CLCMacOSNative::getBundlePathName("openssl.cnf"));
        CLCertificateInfo record;
        const char* result = icCard ? m_sign->SetCertificateICCard(source, secret, record)
                                    : m_sign->SetCertificateP12(source, secret, record);
        std::string name = result;
        if (name.compare(0, 4, "S_OK") == 0) *info = setCertInfo(record);
        return name;
    } catch (...) {
        return signerResultName(RESULT_E_FAIL);
    }
}

std::string CLISignature::SetCertificateP12(const char* path, const char* pass,
                                            std::unique_ptr<CLICertificateInfo>* info) {
    return setCertificate(false, path, pass, info);
}

std::string CLISignature::SetCertificateICCard(const char* cspName, const char* pin,
                                               std::unique_ptr<CLICertificateInfo>* info) {
    return setCertificate(true, cspName, pin, info);
}

std::string CLISignature::SignToCertificateRegistration(const char* input, const char* signedFile, const char* id) {
    CLCDebugDump::InitDebugDump();
    if (!input || !signedFile || !id || !m_sign) return signerResultName(RESULT_E_FAIL);
    return m_sign->SignToCertificateRegistration(input, signedFile, id);
}

std::string CLISignature::SignToReport(const char* input, const char* signedFile, const char* id) {
    CLCDebugDump::InitDebugDump();
    if (!input || !signedFile || !id || !m_sign) return signerResultName(RESULT_E_FAIL);
    return m_sign->SignToReport(input, signedFile, id);
}

std::string CLISignature::SignPageToCertificateRegistration(const char* input, const char* signedFile,
                                                            const char* id) {
    CLCDebugDump::InitDebugDump();
    if (!input || !signedFile || !id || !m_sign) return signerResultName(RESULT_E_FAIL);
    return signPageDocument(input, signedFile, [&](const char* in, const char* out) {
        return m_sign->SignToCertificateRegistration(in, out, id);
    });
}

std::string CLISignature::SignPageToReport(const char* input, const char* signedFile, const char* id) {
    CLCDebugDump::InitDebugDump();
    if (!input || !signedFile || !id || !m_sign) return signerResultName(RESULT_E_FAIL);
    return signPageDocument(input, signedFile,
                            [&](const char* in, const char* out) { return m_sign->SignToReport(in, out, id); });
}

std::string CLISignature::clearData() {
    CLCDebugDump::InitDebugDump();
    if (!m_sign) return signerResultName(RESULT_S_OK);
    std::string result = m_sign->clearData();
    m_sign.reset();
    return result;
}

}  // namespace NORVO_LIB_NS
