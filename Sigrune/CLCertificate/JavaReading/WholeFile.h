#pragma once
// libxml2 2.9.14 can lose its place where a name of multi-byte characters crosses the end of what
// it has decoded so far, and after an EBCDIC declaration that holds a line end (ParserStops.h). A
// file it stopped in is read again whole: decoded here as the declaration says, and parsed as
// UTF-8 from memory, where nothing ends before the document does.

#include <libxml/parser.h>

#include <string>
#include <string_view>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

struct WholeFile {
    std::string text;      // UTF-8
    std::string encoding;  // the declared encoding the text was decoded from; "" for UTF-8
};

// False where the file is not read so: unreadable, too large, in an encoding that is not
// ASCII-compatible, EBCDIC or UTF-16 with a byte-order mark and a declaration, or not decoded
// whole.
bool readWholeFile(const char* path, WholeFile& file);

// Why a file that begins with `start` (its first bytes: a UTF-16 byte-order mark, or "<?" in
// UTF-16) is read otherwise by Java's parser when it declares the encoding `declared`, or "": the
// name "UTF-16" keeps the reading that the first bytes chose; any other name is read anew from
// there, alike only where it is UTF-16 of the same byte order.
std::string utf16DeclarationFault(std::string_view start, const std::string& declared);

// Parses UTF-8 `text` decoded from `encoding` ("": none) with `ctxt` and `options` as from `url`;
// the document keeps the encoding, so that it is written in it.
xmlDocPtr readDecoded(xmlParserCtxtPtr ctxt, std::string_view text, const std::string& encoding, const char* url,
                      int options);

// The same for `file`.
xmlDocPtr readWhole(xmlParserCtxtPtr ctxt, const WholeFile& file, const char* url, int options);

}  // namespace NORVO_LIB_NS
