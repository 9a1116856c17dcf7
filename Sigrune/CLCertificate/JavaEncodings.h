#pragma once
// Encodings as the service's Java XML parser reads them, for libxml2: handlers that read a name
// as Java reads it, the names Java cannot open, and a writer for every other name that writes
// only bytes that read back as the characters written.

#include <iconv.h>
#include <libxml/encoding.h>

#include <memory>
#include <string>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Registers with libxml2, for the whole process, every handler that reads a name as Java reads
// it (ShiftJisEncoding.h among them), under each of its names; again after xmlCleanupParser.
// Not thread-safe: the caller holds the engines' lock. False when libxml2 does not find one of
// them afterwards.
bool registerJavaEncodings();

// Converts `in` into `out` through `cd` from its initial state, as far as both go; the error
// that stopped it (EILSEQ for a descriptor iconv_open could not make), or 0. `in` and `out` are
// advanced past what was converted.
int convert(iconv_t cd, const unsigned char*& in, std::size_t& inLeft, unsigned char*& out, std::size_t& outLeft);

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

// An encoding handler for writing `encoding` on this thread, while this object lives. Where
// libxml2 writes the name through iconv or ICU, the output stops with -2 before a character whose
// bytes would not read back (through the same converter) as that character, so that libxml2
// writes it as a character reference; libxml2's own and registered handlers are used as they are.
class CheckedOutput {
public:
    // `encoding` nullptr: no conversion (UTF-8).
    explicit CheckedOutput(const char* encoding);
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;
    ~CheckedOutput();

    // False when libxml2 has no handler for the encoding.
    bool found() const { return found_; }
    // The handler to give xmlOutputBufferCreateIO, or nullptr for UTF-8. The buffer closes it;
    // that closes nothing this object holds.
    xmlCharEncodingHandlerPtr handler();

    // The first character of UTF-8 `text` that this output cannot write, as the offset of its
    // first byte, or npos. Characters a reference stands for do not count as written.
    std::size_t firstUnwritable(const std::string& text);

    struct Converter;
    Converter* converter() const { return converter_.get(); }

private:
    bool found_ = false;
    xmlCharEncodingHandlerPtr found_handler_ = nullptr;  // libxml2's, used as it is
    std::unique_ptr<Converter> converter_;               // iconv or ICU, checked
    xmlCharEncodingHandler checked_{};
    std::string name_;
    CheckedOutput* previous_ = nullptr;
};

}  // namespace NORVO_LIB_NS
