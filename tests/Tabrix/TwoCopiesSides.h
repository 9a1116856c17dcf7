#pragma once
// One side per library copy of the XML wrappers, each compiled in its copy's namespace.
#include <string>

namespace two_copies {

// The report library's copy: a DOM.
void* reportDomNew();  // initialised, or null
bool reportDomParse(void* dom, const std::string& text);
bool reportDomSave(void* dom, std::string& out);
void reportDomDelete(void* dom);

// The attachment library's copy: a SAX2 parser that collects "ID" values.
void* attachmentParserNew();  // initialised with its handler, or null
// The ID values joined by ",", or "!" when the parse failed.
std::string attachmentParserIds(void* parser, const std::string& text);
void attachmentParserDelete(void* parser);

}  // namespace two_copies
