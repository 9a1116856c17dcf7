#include "ParserStops.h"

#include <cstdio>
#include <cstring>

namespace NORVO_LIB_NS {

namespace {

// libxml2 decodes this many characters of a UTF-16 document before it reads the declaration.
constexpr std::size_t kFirstCharacters = 45;

// True when the file begins with an XML declaration in UTF-16 whose "?>" follows a closing quote
// with "?" at the kFirstCharacters'th character.
bool declarationEndsAtFirstCharacters(const char* path) {
    unsigned char bytes[2 + 2 * (kFirstCharacters + 1)];
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) return false;
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    std::size_t at = 0;
    bool bigEndian;
    if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) bigEndian = true, at = 2;
    else if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) bigEndian = false, at = 2;
    else if (n >= 2 && bytes[0] == 0 && bytes[1] == '<') bigEndian = true;
    else if (n >= 2 && bytes[0] == '<' && bytes[1] == 0) bigEndian = false;
    else return false;
    std::string text;
    for (; at + 1 < n && text.size() < kFirstCharacters + 1; at += 2) {
        const unsigned unit = bigEndian ? bytes[at] << 8 | bytes[at + 1] : bytes[at + 1] << 8 | bytes[at];
        if (unit == 0 || unit > 0x7F) return false;
        text += static_cast<char>(unit);
    }
    const std::size_t question = kFirstCharacters - 1;
    return text.size() == kFirstCharacters + 1 && text.compare(0, 5, "<?xml") == 0 &&
           text.compare(question, 2, "?>") == 0 && (text[question - 1] == '"' || text[question - 1] == '\'');
}

}  // namespace

void ParserStops::raised(const xmlError& error) {
    if (error.level == XML_ERR_FATAL && fatal_ == 0) {
        fatal_ = error.code;
        if (error.code == XML_NS_ERR_QNAME && error.str1) unqualified_ = error.str1;
    }
    if (error.domain != XML_FROM_NAMESPACE || error.level < XML_ERR_ERROR || namespaceError_) return;
    if (error.code == XML_NS_ERR_COLON) return;
    // A name beginning with its only colon (`<:a/>`, `:a="1"`): Java's parser reads it as a name
    // without a prefix, as libxml2 keeps it.
    if (error.code == XML_NS_ERR_QNAME && error.str1 && error.str1[0] == ':' && !std::strchr(error.str1 + 1, ':'))
        return;
    // "xmlns:p: '…' is not a valid URI" names the prefix and the name, "xmlns: '…'" the name alone.
    const char* name = error.str2 ? error.str2 : error.str1;
    if (error.code == XML_WAR_NS_URI && name && std::strchr(name, '&')) return;
    namespaceError_ = true;
    if (error.code == XML_WAR_NS_URI && name) notUri_ = name;
}

std::string ParserStops::fault(const char* path) const {
    if (fatal_ == XML_NS_ERR_QNAME && !unqualified_.empty())
        return "the internal subset declares the attribute \"" + unqualified_ +
               "\", whose part after the colon the XML library does not read as a name";
    if (fatal_ == XML_ERR_URI_FRAGMENT)
        return "an entity's system identifier holds a fragment, which the XML library does not read";
    if (fatal_ == XML_ERR_SPACE_REQUIRED && declarationEndsAtFirstCharacters(path))
        return "the XML declaration of a UTF-16 document ends at its 46th character, where the XML library "
               "loses its place";
    if (fatal_ == 0 && !notUri_.empty()) return "the namespace name \"" + notUri_ + "\" is not a URI reference";
    return "";
}

}  // namespace NORVO_LIB_NS
