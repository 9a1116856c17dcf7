#pragma once
// The signer's output in a document's encoding: it writes only bytes that read back as the
// characters written, and reads what it wrote back as it goes, as the signer reads that encoding.

#include <libxml/encoding.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

#include "CLCLibrary.h"
#include "CharacterWriter.h"

namespace NORVO_LIB_NS {

// An encoding handler for writing `encoding` on this thread, while this object lives. Where
// libxml2 writes the name through iconv or ICU, the output stops with -2 before a character whose
// bytes would not read back (through the same converter) as that character, so that libxml2
// writes it as a character reference; libxml2's own and registered handlers write as they do.
// What is written is read back while it is written: the bytes, read as the signer reads the
// encoding, must be the text libxml2 wrote, and a reference must stand only where one reads as
// the character (text and attribute values). The registered readings (Shift_JIS, EUC-JP, ...)
// write each character as bytes already read back alone, and their bytes read a character at a
// time: there only where references stand is looked at. libxml2's UTF-8 writer is used as it is:
// it writes every character as itself, and escapes only where a reference reads as the character.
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
    std::size_t firstUnwritable(std::string_view text);

    // After the buffer was closed: why what it wrote for `doc` does not read back ("" when it
    // does, and for UTF-8): a character that reads back as another or as none, or a reference
    // libxml2 wrote where one stands for no character (a name, a comment, a processing
    // instruction, a CDATA section).
    std::string readBackFault(xmlDocPtr doc);

    // libxml2's output function of handler(), for this thread's innermost CheckedOutput.
    int write(unsigned char* out, int* outlen, const unsigned char* in, int* inlen);

    struct Converter;
    class ReadBack;

private:
    bool writes(std::string_view character);
    std::string misplacedReference(xmlDocPtr doc);

    bool found_ = false;
    xmlCharEncodingHandlerPtr found_handler_ = nullptr;  // libxml2's, used as it is
    std::unique_ptr<Converter> converter_;               // iconv or ICU, checked
    std::unique_ptr<ReadBack> readBack_;
    CharacterTable characters_;         // as converter_ writes them
    CharacterTable handlerCharacters_;  // whether found_handler_ writes them
    xmlCharEncodingHandler checked_{};
    std::string name_;
    CheckedOutput* previous_ = nullptr;
};

// An output buffer that hands `write` what is written, in the document's own encoding through
// `checked` (made for that encoding); nullptr when that encoding is unknown.
xmlOutputBufferPtr documentOutput(CheckedOutput& checked, xmlOutputWriteCallback write, xmlOutputCloseCallback close,
                                  void* context);
// An output callback that appends to the std::string `context`.
int appendTo(void* context, const char* data, int size);

}  // namespace NORVO_LIB_NS
