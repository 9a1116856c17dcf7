#pragma once
// CDATA sections one after another: libxml2 joins each to the CDATA node before it (an empty one
// included), where Java's parser reads a node for each. Canonical XML reads them as one text, so
// only the reading of the signed file differs; the reading keeps a node for each section.

#include <libxml/parser.h>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// The parser's CDATA hook's part: false when the section could not be added.
bool cdataSection(xmlParserCtxtPtr ctxt, const xmlChar* value, int length);

}  // namespace NORVO_LIB_NS
