#pragma once
// The pass over the caller's IT section: the values of every attribute named "ID".

#include <map>
#include <string>

namespace pictrel {

// Parses `document` (UTF-8, from memory, named `bufferId`) with the library's SAX2 parser and
// adds the value of every "ID" attribute to `ids`. False when the reader cannot be made or the
// text is not well-formed (an undeclared prefix included). No DTD, entity or schema is loaded.
bool CollectIdAttributes(const std::string& document, const std::string& bufferId,
                         std::map<std::string, std::string>& ids);

}  // namespace pictrel
