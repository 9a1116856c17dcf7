#pragma once
// Escaping of text for XML content and for attribute values in double quotes.

#include <cstddef>
#include <string>

namespace pictrel {

class CLCXMLSanitize {
public:
    virtual ~CLCXMLSanitize();
    // "&", "<", ">" as entity references.
    static void ConvEntityRefs(const char* text, std::size_t length, std::string& out);
    // As above, and the double quote and TAB too (the apostrophe stays).
    static void ConvAtributeRefs(const char* text, std::size_t length, std::string& out);
};

}  // namespace pictrel
