#pragma once
// What a library that compiles the XML wrappers supplies to them.

#include "CLCLibrary.h"

#if defined(NORVO_XML_WRAPPERS_TABRIX) == defined(NORVO_XML_WRAPPERS_PICTREL)
#error "add the XML wrappers with norvo_add_signer_utilities(... XML_WRAPPERS TABRIX|PICTREL)"
#endif

namespace NORVO_LIB_NS::xml_wrappers {

// Records that a wrapper met an unexpected failure (Tabrix: the fatal mark of its result list).
void MarkResultFatal();

}  // namespace NORVO_LIB_NS::xml_wrappers
