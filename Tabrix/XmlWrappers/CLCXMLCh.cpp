/*
 * Transcodes between UTF-8 and XMLCh through the Xerces transcoding service, which needs the
 * platform initialised. Each holder frees its buffer with the Xerces memory manager, so it must
 * end before the platform is terminated.
 */
#include "CLCXMLCh.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>

#include <cstring>

#include "platform/Text.h"

namespace NORVO_LIB_NS {

using namespace xercesc;

namespace {
const char kUtf8[] = "UTF-8";
}

XMLChToChar::XMLChToChar(const XMLCh* text) {
    if (!text || !XMLPlatformUtils::fgTransService) return;
    try {
        TranscodeToStr out(text, kUtf8);
        m_nLength = out.length();
        // adopt hands over the buffer, which the destructor returns to the memory manager.
        m_pText = reinterpret_cast<char*>(out.adopt());
    } catch (...) {
        m_pText = nullptr;
        m_nLength = 0;
    }
}

XMLChToChar::~XMLChToChar() {
    if (m_pText) XMLPlatformUtils::fgMemoryManager->deallocate(m_pText);
}

CharToXMLCh::CharToXMLCh(const char* text) {
    if (text) assign(text, std::strlen(text));
}

CharToXMLCh::CharToXMLCh(const std::string& text) { assign(text.data(), text.size()); }

void CharToXMLCh::assign(const char* text, std::size_t length) {
    // Nothing to transcode with before the platform is initialised.
    if (!XMLPlatformUtils::fgTransService || !platform::text::isValidUtf8(std::string_view(text, length))) return;
    try {
        TranscodeFromStr in(reinterpret_cast<const XMLByte*>(text), length, kUtf8);
        m_pText = in.adopt();
    } catch (...) {
        m_pText = nullptr;
    }
}

CharToXMLCh::~CharToXMLCh() {
    if (m_pText) XMLPlatformUtils::fgMemoryManager->deallocate(m_pText);
}

}  // namespace NORVO_LIB_NS
