#pragma once
// Where libxml2 stops reading a document that Java's parser reads, the reason, from the errors
// the parser raised:
//
//   a fragment in an entity's system identifier   `<!ENTITY e SYSTEM "x#f">`: a fatal error to
//                                                 libxml2, read by Java's parser
//   an attribute declared with a name whose       `<!ATTLIST E p:-a CDATA #IMPLIED>`: libxml2 stops at
//   local part starts with no letter              it, Java's parser reads the declaration
//   a namespace name that is no URI reference     `xmlns:p="a b"`: a namespace error to libxml2
//                                                 (never signed, as its default is not); one
//                                                 holding a reference libxml2 checks as it holds
//                                                 it, the signer as Java reads it (SetAside.h)
//   a UTF-16 XML declaration ending at the 45th   libxml2 first decodes 45 characters; where the
//   character                                     declared encoding replaces the detected one
//                                                 (UTF-16BE, UTF-16LE) and "?>" follows the
//                                                 encoding's closing quote with "?" the 45th
//                                                 character, it reads no ">" after it
//   a name of multi-byte characters crossing the  libxml2 2.9.14 reads some names a hundred
//   end of what was read of the file              characters at a time; at the end of what it has
//                                                 decoded, it reads more and takes the first byte
//                                                 of a character for one, then stops (not UTF-8,
//                                                 no end of the tag, ...): a file at which it
//                                                 stopped is read again whole (WholeFile.h)
//   an EBCDIC declaration holding a line end      libxml2 reads on from the wrong place after it
//                                                 (`encoding=CR LF "IBM037"`): read again whole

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
    // libxml2 stopped at an error of its own, where it may have lost its place.
    bool stopped() const { return fatal_ != 0; }
    // It stopped at what it takes for a fault of its own.
    bool internalError() const { return fatal_ == XML_ERR_INTERNAL_ERROR; }
    // A namespace error that Java's namespace-aware parser makes too. Not so a colon in a
    // processing instruction's target or in an entity's or notation's name, which Java's parser
    // reads, or a namespace name holding a reference, checked as Java reads it while signing.
    bool namespaceError() const { return namespaceError_; }

private:
    int fatal_ = 0;         // the first fatal error's code
    bool namespaceError_ = false;
    std::string notUri_;    // the namespace name of the first namespace error, when no URI
    std::string unqualified_;  // the declared attribute name of a first fatal error on it
};

}  // namespace NORVO_LIB_NS
