#pragma once
// Base of the XML parser wrappers over Xerces-C. No wrapper throws to its caller.

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCXParser {
public:
    CLCXParser() = default;
    virtual ~CLCXParser();
    CLCXParser(const CLCXParser&) = delete;
    CLCXParser& operator=(const CLCXParser&) = delete;

    virtual bool Initialize();
    virtual void Terminate();
    // Parses `text` from memory; `id` names the buffer, `encoding` its character encoding.
    virtual bool Parse(const char* text, const char* id, const char* encoding);
};

}  // namespace NORVO_LIB_NS
