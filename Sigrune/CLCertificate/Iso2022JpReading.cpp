/*
 * Decodes ISO-2022-JP the way Java's XML parser reads it, producing UTF-8 for libxml2 to parse.
 * Iso2022JpDecoder walks the bytes and keeps the escape mode, the line and the byte offset from
 * one piece to the next. Each JIS X 0208 pair goes to the per-thread Pairs table, which asks iconv
 * once per pair and caches the answer. readIso2022JpFile reads the whole file only when its
 * leading declaration names ISO-2022-JP, then decodes it. iso2022JpWritable prepares UTF-8 text
 * for iconv's writer.
 */
#include "Iso2022JpReading.h"

#include <iconv.h>
#include <strings.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "ThreadEnd.h"
#include "WholeFile.h"
#include "XmlDeclaration.h"
#include "platform/Text.h"

namespace NORVO_LIB_NS {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Rows and cells both run 0x21 to 0x7E, which is 94 values, so one set of pairs needs 94 * 94
// slots.
constexpr unsigned kRows = 94;

bool inRow(unsigned char b) { return b >= 0x21 && b <= 0x7E; }

// iconv's reading of each pair of JIS X 0208 after ESC $ @ and ESC $ B, found as met, per thread.
class Pairs {
public:
    // The first 8836 slots hold ESC $ B pairs and the next 8836 hold ESC $ @ pairs; every slot
    // starts as kUnknown.
    Pairs() : cd_(iconv_open("UTF-8", "ISO-2022-JP")), read_(2 * kRows * kRows, kUnknown) {}
    Pairs(const Pairs&) = delete;
    Pairs& operator=(const Pairs&) = delete;
    ~Pairs() {
        if (cd_ != kNoConverter && closesAtThreadEnd()) iconv_close(cd_);
    }

    // Appends the pair's character; false when iconv has none for it.
    bool append(bool jis1978, unsigned char first, unsigned char second, std::string& text) {
        // 0x213D is answered before the cache because Java reads it as U+2014 while iconv gives
        // U+2015.
        if (first == 0x21 && second == 0x3D) {
            platform::text::appendUtf8(text, 0x2014);  // iconv reads U+2015
            return true;
        }
        // For example, ESC $ B pair 0x30 0x21 lands at slot (0x30-0x21)*94 + 0 = 1410, and the
        // same pair after ESC $ @ lands at 1410 + 8836.
        char32_t& known = read_[(jis1978 ? kRows * kRows : 0) + (first - 0x21) * kRows + (second - 0x21)];
        if (known == kUnknown) known = readPair(jis1978 ? "\x1B$@" : "\x1B$B", first, second);
        if (known == kNone) return false;
        platform::text::appendUtf8(text, known);
        return true;
    }

private:
    // readPair returns a character only when it is above U+0001, so neither sentinel can be
    // confused with a real reading.
    static constexpr char32_t kUnknown = 0, kNone = 1;

    // One pair after `escape`, through iconv from its initial state.
    char32_t readPair(const char* escape, unsigned char first, unsigned char second) {
        if (cd_ == kNoConverter) return kNone;
        // The converter is reset, and the input ends with ESC ( B, so every pair is read from and
        // back to the initial state; anything left unconverted counts as no character.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char in[] = {escape[0], escape[1], escape[2], static_cast<char>(first), static_cast<char>(second), 0x1B, '(', 'B'};
        char buffer[16];
        char* ip = in;
        char* op = buffer;
        std::size_t inLeft = sizeof in, outLeft = sizeof buffer;
        if (iconv(cd_, &ip, &inLeft, &op, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) return kNone;
        int length = static_cast<int>(op - buffer);
        const int c = length > 0 ? xmlGetUTF8Char(reinterpret_cast<const unsigned char*>(buffer), &length) : -1;
        // The result must be exactly one UTF-8 character filling the whole output; two characters,
        // or none, count as kNone.
        return c > static_cast<int>(kNone) && length == op - buffer ? static_cast<char32_t>(c) : kNone;
    }

    iconv_t cd_;
    std::vector<char32_t> read_;
};

Pairs& pairs() {
    thread_local Pairs p;
    return p;
}

}  // namespace

bool isIso2022JpName(const char* encoding) {
    if (!encoding) return false;
    for (const char* name : {"ISO-2022-JP", "ISO2022JP", "csISO2022JP"}) {
        if (strcasecmp(encoding, name) == 0) return true;
    }
    return false;
}

void Iso2022JpDecoder::refuse() {
    fault_ = "the document holds a byte sequence that is not " + name_ + " at line " + std::to_string(line_) +
             ", byte " + std::to_string(offset_ + 1) + " of the file";
}

bool Iso2022JpDecoder::decode(std::string_view piece, std::string& text, bool last) {
    if (!fault_.empty()) return false;
    std::string joined;
    std::string_view bytes = piece;
    if (!pending_.empty()) {
        joined = pending_ + std::string(piece);
        bytes = joined;
        // These pending bytes were already counted into offset_ on the previous call, so they are
        // subtracted here to keep offset_ at joined[0].
        offset_ -= pending_.size();
        pending_.clear();
    }
    std::size_t i = 0;
    // cut returns true when fewer than `need` bytes remain. Without `last`, the tail is kept for
    // the next piece; with `last`, the loop stops and the check after it refuses.
    auto cut = [&](std::size_t need) {
        if (i + need <= bytes.size()) return false;
        if (!last) pending_.assign(bytes.substr(i));
        return true;
    };
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1B) {
            if (cut(3)) break;
            const std::string_view escape = bytes.substr(i, 3);
            if (escape == "\x1B(B") {
                mode_ = Mode::Ascii;
            } else if (escape == "\x1B(J") {
                mode_ = Mode::Roman;
            } else if (escape == "\x1B$@") {
                mode_ = Mode::Jis1978;
            } else if (escape == "\x1B$B") {
                mode_ = Mode::Jis1983;
            } else {
                refuse();  // ESC ( I and other sets
                return false;
            }
            i += 3;
            offset_ += 3;
            continue;
        }
        // Bytes above 0x7F, SO and SI are refused in every mode, before the mode is looked at.
        if (c >= 0x80 || c == 0x0E || c == 0x0F) {
            refuse();
            return false;
        }
        if (mode_ == Mode::Ascii || mode_ == Mode::Roman) {
            // In the JIS-Roman mode (ESC ( J), 0x5C reads as the yen sign and 0x7E as the
            // overline.
            if (mode_ == Mode::Roman && c == 0x5C) {
                platform::text::appendUtf8(text, 0xA5);
            } else if (mode_ == Mode::Roman && c == 0x7E) {
                platform::text::appendUtf8(text, 0x203E);
            } else {
                text += static_cast<char>(c);
            }
            // Lines are counted only in the single-byte modes; a newline after ESC $ fails inRow
            // and is refused.
            if (c == '\n') ++line_;
            ++i;
            ++offset_;
            continue;
        }
        // Two bytes of JIS X 0208; Java reads nothing else here.
        if (!inRow(c)) {
            refuse();
            return false;
        }
        if (cut(2)) break;
        const unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
        if (!inRow(second) || !pairs().append(mode_ == Mode::Jis1978, c, second, text)) {
            refuse();
            return false;
        }
        i += 2;
        offset_ += 2;
    }
    if (last && i < bytes.size()) {
        refuse();  // an escape or a character cut at the end
        return false;
    }
    // Bytes kept in pending_ are counted now and taken off again when the next piece joins them.
    offset_ += bytes.size() - i;
    return true;
}

std::string decodeIso2022Jp(std::string_view bytes, std::string& text, const std::string& name) {
    text.clear();
    Iso2022JpDecoder decoder(name);
    // On a fault the text is cleared, so a caller gets either all the text or none of it.
    if (!decoder.decode(bytes, text, true)) text.clear();
    return decoder.fault();
}

Iso2022JpFile readIso2022JpFile(const char* path) {
    Iso2022JpFile file;
    if (!path) return file;
    std::ifstream in(path, std::ios::binary);
    if (!in) return file;
    // The declaration stands at the start: only a file that declares ISO-2022-JP there is read
    // whole. One whose declaration lies further in is refused by readDocument's guard.
    std::string bytes(4096, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return file;
    const std::optional<std::string> declared = declaredEncoding(bytes);
    if (!declared || !isIso2022JpName(declared->c_str())) return file;
    // The rest of the file is read only after the first 4096 bytes declare ISO-2022-JP.
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        file.declared = true;
        file.name = *declared;
        file.fault = "the document cannot be read";
        return file;
    }
    file.declared = true;
    file.name = *declared;
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        file.fault = "the document declares " + file.name + " after a UTF-8 byte-order mark";
    } else if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        file.fault = "the document is too large";
    } else {
        file.fault = decodeIso2022Jp(bytes, file.text, file.name);
    }
    return file;
}

std::string iso2022JpWritable(std::string_view text) {
    std::string out(text);
    // U+2014 is E2 80 94 in UTF-8; changing the last byte to 0x95 gives U+2015, and the search
    // then moves on by the three bytes just handled.
    for (std::size_t at = 0; (at = out.find("\xE2\x80\x94", at)) != std::string::npos; at += 3) out[at + 2] = '\x95';
    return out;
}

xmlDocPtr readIso2022Jp(xmlParserCtxtPtr ctxt, const Iso2022JpFile& file, const char* url, int options) {
    return readDecoded(ctxt, file.text, file.name, url, options);
}

}  // namespace NORVO_LIB_NS
