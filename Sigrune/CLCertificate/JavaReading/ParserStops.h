#pragma once
// Where libxml2 stops reading a document that Java's parser reads, the reason, from the errors
// the parser raised:
//
//   a fragment in an entity's system identifier   `<!ENTITY e SYSTEM "x#f">`: a fatal error to
//                                                 libxml2, read by Java's parser
//   a namespace name that is no URI reference     `xmlns:p="a b"`: a namespace error to libxml2
//                                                 (never signed, as its default is not)
//   a UTF-16 XML declaration ending at the 45th   libxml2 first decodes 45 characters; where the
//   character                                     declared encoding replaces the detected one
//                                                 (UTF-16BE, UTF-16LE) and "?>" follows the
//                                                 encoding's closing quote with "?" the 45th
//                                                 character, it reads no ">" after it
//   a name of multi-byte characters crossing the  libxml2 2.9.14 reads some names a hundred
//   end of what was read of a UTF-8 file          characters at a time; past the end of what it
//                                                 read, it takes a character's first byte for one
//                                                 and stops at the next as not UTF-8: the file is
//                                                 read again whole, from memory

#include <libxml/xmlerror.h>

#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class ParserStops {
public:
    // Each error the parser raises, in order.
    void raised(const xmlError& error);

    // Why the document at `path` did not read, where it is one of the above, or "".
    std::string fault(const char* path) const;
    // The first fatal error was an invalid character, where libxml2 may have lost its place.
    bool lostPlace() const { return fatal_ == XML_ERR_INVALID_CHAR; }

private:
    int fatal_ = 0;         // the first fatal error's code
    bool namespaceError_ = false;
    std::string notUri_;    // the namespace name of the first namespace error, when no URI
};

}  // namespace NORVO_LIB_NS
