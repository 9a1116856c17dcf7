#pragma once
// ISO-2022-JP as Java's XML parser reads it. The encoding is stateful, so it is not registered
// with libxml2 (whose handlers are shared by every document of the process): the whole file is
// decoded here, with a state of its own, and libxml2 parses the UTF-8 text.

#include <libxml/parser.h>

#include <string>
#include <string_view>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// Whether `encoding` (any case) names ISO-2022-JP for both Java and libxml2.
bool isIso2022JpName(const char* encoding);

// `bytes` in ISO-2022-JP as Java reads it, into UTF-8 `text`. The fault ("" when none) names the
// first byte sequence that Java reads as no character, or otherwise than iconv, or that iconv
// cannot read: SO, SI, ESC ( I, a control or a space after ESC $ B, an escape or a character cut
// at the end, a byte above 0x7F.
std::string decodeIso2022Jp(std::string_view bytes, std::string& text, const std::string& name = "ISO-2022-JP");

// The same reading, piece by piece: the state (the escape in force, a sequence cut at the end of a
// piece) is kept from one piece to the next.
class Iso2022JpDecoder {
public:
    explicit Iso2022JpDecoder(std::string name = "ISO-2022-JP") : name_(std::move(name)) {}

    // Appends the characters of `bytes` to `text`; false at the first sequence that is not read
    // (fault() says which). With `last`, a sequence cut at the end is one.
    bool decode(std::string_view bytes, std::string& text, bool last);
    const std::string& fault() const { return fault_; }

private:
    enum class Mode { Ascii, Roman, Jis1978, Jis1983 };
    void refuse();

    std::string name_;
    Mode mode_ = Mode::Ascii;
    std::string pending_;     // a sequence cut at the end of the last piece
    std::size_t line_ = 1;
    std::size_t offset_ = 0;  // of the next byte in the whole input
    std::string fault_;
};

// `text` (UTF-8) for iconv's ISO-2022-JP writer: U+2014, which Java reads from JIS 0x213D, as
// iconv's U+2015, which it writes there.
std::string iso2022JpWritable(std::string_view text);

// A file whose XML declaration names ISO-2022-JP, decoded as above.
struct Iso2022JpFile {
    bool declared = false;  // the declaration names ISO-2022-JP
    std::string name;       // as declared
    std::string text;       // UTF-8
    std::string fault;      // why it cannot be read, or ""
};
Iso2022JpFile readIso2022JpFile(const char* path);

// Parses the text of `file` (declared, without fault) with `ctxt` and `options` as from `url`; the
// document keeps the declared name as its encoding, so that it is written in it.
xmlDocPtr readIso2022Jp(xmlParserCtxtPtr ctxt, const Iso2022JpFile& file, const char* url, int options);

}  // namespace NORVO_LIB_NS
