#pragma once
// Holders of one string transcoded between UTF-8 and the parser's 16-bit characters; the memory
// goes back to the Xerces memory manager when the holder ends. Text that cannot be transcoded
// gives a null holder.

#include <xercesc/util/XercesDefs.hpp>

#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class XMLChToChar {
public:
    explicit XMLChToChar(const XMLCh* text);
    ~XMLChToChar();
    XMLChToChar(const XMLChToChar&) = delete;
    XMLChToChar& operator=(const XMLChToChar&) = delete;

    const char* c_str() const { return m_pText; }  // null for a null or untranscodable text
    std::string str() const { return m_pText ? std::string(m_pText, m_nLength) : std::string(); }

private:
    char* m_pText = nullptr;
    std::size_t m_nLength = 0;
};

class CharToXMLCh {
public:
    explicit CharToXMLCh(const char* text);
    explicit CharToXMLCh(const std::string& text);
    ~CharToXMLCh();
    CharToXMLCh(const CharToXMLCh&) = delete;
    CharToXMLCh& operator=(const CharToXMLCh&) = delete;

    const XMLCh* x() const { return m_pText; }  // null for a null text or one that is not UTF-8

private:
    void assign(const char* text, std::size_t length);
    XMLCh* m_pText = nullptr;
};

}  // namespace NORVO_LIB_NS
