#pragma once
// Encodings as the service's Java XML parser reads them, for libxml2: handlers that read a name
// as Java reads it, and the names Java cannot open. CheckedOutput.h writes every other name.

#include <libxml/encoding.h>

#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Registers with libxml2, for the whole process, every handler that reads a name as Java reads
// it (ShiftJisEncoding.h among them), under each of its names; again after xmlCleanupParser.
// Not thread-safe: the caller holds the engines' lock. False when libxml2 does not find one of
// them afterwards.
bool registerJavaEncodings();

// Whether a handler here reads `encoding` (any case, or an alias taken as one of its names) as
// Java does.
bool hasJavaReading(const char* encoding);

// What this thread's readings (Shift_JIS's among them) met since the last reset: the name of
// the encoding whose reading met a byte sequence that Java reads as no character, or ended
// inside a character; "" when none. libxml2 takes a document that ends in either as
// well-formed when the root element closed before.
void resetJavaReadingFaults();
std::string javaReadingFault();
std::string javaReadingEndedInsideCharacter();

// Why a document declared in `encoding` cannot be signed for Java's XML parser ("" when it can):
// the parser cannot open that name, or reads it otherwise than libxml2 and no handler here reads
// it as Java does.
std::string javaEncodingRefusal(const char* encoding);

}  // namespace NORVO_LIB_NS
