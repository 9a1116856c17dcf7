#pragma once
// A page's document crosses as UTF-8 text. One that declares another encoding is given to the
// signer written in that encoding, and the signed file goes back as UTF-8 text, so that the page
// gets the characters it sent, signed.

#include <functional>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Registers the signer's readings of encodings with libxml2; false when one is missing.
bool registerPageEncodings();

// Signs the file `input` into the file `output`; answers a result name.
using SignFile = std::function<const char*(const char* input, const char* output)>;

// Signs the page's document `input` into `output` with `sign` and answers its result name.
// Without a declared encoding, declared UTF-8, or declared in an encoding libxml2 does not know,
// `sign` signs `input` as it is. Otherwise the text is written in the declared encoding (a
// character the encoding lacks as a character reference) into a temporary file beside `output`,
// which must read as the same document as the text; `sign` signs it, and `output` gets the signed
// file's characters, read as the signer reads the encoding, as UTF-8 text. "E_INVALIDARG" for a
// name the signer does not take, for text that is not UTF-8, or for a character the
// encoding lacks where a reference cannot stand (a name, a comment, a processing instruction, a
// CDATA section, the document type declaration). No temporary file stays; on failure `output` is
// left as it was.
const char* signPageDocument(const char* input, const char* output, const SignFile& sign);

}  // namespace NORVO_LIB_NS
