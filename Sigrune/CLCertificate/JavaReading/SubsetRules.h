#pragma once
// What an internal subset may hold for the signed file to keep it as Java's parser reads it.

#include <libxml/tree.h>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Why the internal subset of `doc` cannot be signed, or nullptr.
const char* internalSubsetFault(xmlDocPtr doc);

}  // namespace NORVO_LIB_NS
