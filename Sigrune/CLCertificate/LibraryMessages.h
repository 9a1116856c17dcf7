#pragma once
// While one lives, libxml2's and xmlsec's messages on this thread (the parser's warnings and
// errors, the writer's, canonicalisation's) go to the debug log as one record, their long digit
// runs masked, and never to the process's stdout or stderr. The handlers before it come back
// when it goes.

#include <libxml/xmlerror.h>

#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class LibraryMessages {
public:
    LibraryMessages();
    ~LibraryMessages();
    LibraryMessages(const LibraryMessages&) = delete;
    LibraryMessages& operator=(const LibraryMessages&) = delete;

private:
    static void generic(void* context, const char* format, ...);
    static void structured(void* context, xmlErrorPtr error);
    void append(const std::string& text);

    xmlGenericErrorFunc genericBefore_;
    void* genericContextBefore_;
    xmlStructuredErrorFunc structuredBefore_;
    void* structuredContextBefore_;
    bool logging_;
    std::string text_;
};

}  // namespace NORVO_LIB_NS
