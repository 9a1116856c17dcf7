#pragma once
// Shift_JIS as Java reads it, for libxml2: iconv's SHIFT_JIS, except that the single bytes 0x5C
// and 0x7E read as "\" and "~" and 0x815C as an em dash, where iconv reads a yen sign, an
// overline and a horizontal bar.

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// A name that glibc's iconv takes for SJIS (Shift_JIS, SHIFT-JIS, SJIS, MS_KANJI, csShiftJIS),
// in any case.
bool isShiftJisName(const char* name);

// Registers the handler with libxml2 under each of those names, unless libxml2 finds it already
// (it is gone after xmlCleanupParser). Not thread-safe: the caller holds the engines' lock.
// False when libxml2 does not find it under every name afterwards.
bool registerShiftJisHandler();

// The handler's conversions, with the contract of libxml2's xmlCharEncodingInputFunc and
// xmlCharEncodingOutputFunc. The output stops with -2 before a character that no bytes read
// back as, so that libxml2 writes it as a character reference.
int shiftJisToUtf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen);
int utf8ToShiftJis(unsigned char* out, int* outlen, const unsigned char* in, int* inlen);

// Whether this thread's input conversions met a byte sequence that is not Shift_JIS, or ended
// inside a character, since the last reset. libxml2 takes a document that ends in either as
// well-formed when the root element closed before.
void resetShiftJisFaults();
bool shiftJisInvalidSeen();
bool shiftJisEndedInsideCharacter();

}  // namespace NORVO_LIB_NS
