#pragma once
// The XTX document as the tree's serialiser writes it, made straight from the built text.

#include <string>
#include <string_view>
#include <vector>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Writes into `out` the bytes that parsing `text` into CLCXDom and saving it with SaveXml give,
// without the tree, when `text` keeps to the plain form the manager builds: the declaration
// `<?xml version="1.0" encoding="UTF-8"?>`, elements and attributes of ASCII names in bound
// namespaces, character data, and the predefined and character references. False for anything
// else (a comment, a processing instruction, a CDATA section, a document type, a carriage return,
// a control character, a name or a namespace binding outside that form, or a document that is not
// well-formed): `out` is then unspecified and the caller takes the tree's way.
bool SerialisedXtxForm(std::string_view text, std::string& out);
// The same for the text made of `pieces` one after the other, each of which begins and ends
// between markup; false too where a piece does not.
bool SerialisedXtxForm(const std::vector<std::string_view>& pieces, std::string& out);

}  // namespace NORVO_LIB_NS
