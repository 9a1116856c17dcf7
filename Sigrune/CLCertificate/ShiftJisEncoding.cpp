#include "ShiftJisEncoding.h"

#include <iconv.h>
#include <libxml/encoding.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "CharacterWriter.h"
#include "IconvStep.h"
#include "ThreadEnd.h"

namespace NORVO_LIB_NS {

namespace {

constexpr const char* kNames[] = {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "MS_KANJI", "CSSHIFTJIS"};

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// iconv descriptors are not shared between threads: each thread that converts has its own.
struct ThreadState {
    iconv_t toUtf8 = iconv_open("UTF-8", "SHIFT_JIS");
    iconv_t fromUtf8 = iconv_open("SHIFT_JIS", "UTF-8");
    bool invalid = false;
    bool insideCharacter = false;

    ThreadState() = default;
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    ~ThreadState() {
        if (!closesAtThreadEnd()) return;
        if (toUtf8 != kNoConverter) iconv_close(toUtf8);
        if (fromUtf8 != kNoConverter) iconv_close(fromUtf8);
    }
};

ThreadState& state() {
    thread_local ThreadState s;
    return s;
}

// iconv's characters for 0x5C, 0x7E and 0x815C turned into Java's, in place; the new size.
std::size_t asJavaReads(unsigned char* text, std::size_t size) {
    std::size_t w = 0;
    for (std::size_t r = 0; r < size;) {
        const std::size_t left = size - r;
        const bool punctuation = left >= 3 && text[r] == 0xE2 && text[r + 1] == 0x80;
        if (left >= 2 && text[r] == 0xC2 && text[r + 1] == 0xA5) {  // U+00A5 yen sign
            text[w++] = '\\';
            r += 2;
        } else if (punctuation && text[r + 2] == 0xBE) {  // U+203E overline
            text[w++] = '~';
            r += 3;
        } else if (punctuation && text[r + 2] == 0x95) {  // U+2015 horizontal bar
            text[w++] = 0xE2;
            text[w++] = 0x80;
            text[w++] = 0x94;  // U+2014 em dash
            r += 3;
        } else {
            text[w++] = text[r++];
        }
    }
    return w;
}

// True when `bytes` read back as exactly the characters `text`.
bool readsBackAs(std::string_view bytes, std::string_view text) {
    thread_local std::string back;
    if (!convertAll(state().toUtf8, bytes, back, 3)) return false;
    back.resize(asJavaReads(reinterpret_cast<unsigned char*>(back.data()), back.size()));
    return back == text;
}

// `text` for iconv's writer: the em dash as the horizontal bar that iconv writes as 0x815C.
void asIconvWrites(std::string& text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            static_cast<unsigned char>(text[i + 2]) == 0x94) {
            text[i + 2] = static_cast<char>(0x95);
            i += 2;
        }
    }
}

}  // namespace

bool isShiftJisName(const char* name) {
    if (!name) return false;
    for (const char* known : kNames) {
        if (::strcasecmp(name, known) == 0) return true;
    }
    return false;
}

bool registerShiftJisHandler() {
    // Without iconv's SHIFT_JIS the handler reads nothing.
    if (state().toUtf8 == kNoConverter || state().fromUtf8 == kNoConverter) return false;
    bool all = true;
    for (const char* name : kNames) {
        xmlCharEncodingHandlerPtr found = xmlFindCharEncodingHandler(name);
        if (found && found->input == shiftJisToUtf8) continue;
        // A handler made for this lookup (iconv's) is freed; a registered one is left alone.
        if (found) xmlCharEncCloseFunc(found);
        xmlNewCharEncodingHandler(name, shiftJisToUtf8, utf8ToShiftJis);
        found = xmlFindCharEncodingHandler(name);
        if (found && found->input == shiftJisToUtf8) continue;
        if (found) xmlCharEncCloseFunc(found);
        all = false;
    }
    return all;
}

int shiftJisToUtf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    if (!out || !outlen || !inlen || *outlen < 0 || *inlen < 0) return -2;
    if (!in) {
        *outlen = 0;
        *inlen = 0;
        return 0;
    }
    ThreadState& s = state();
    const unsigned char* ip = in;
    std::size_t inLeft = static_cast<std::size_t>(*inlen);
    unsigned char* op = out;
    std::size_t outLeft = static_cast<std::size_t>(*outlen);
    const int error = convert(s.toUtf8, ip, inLeft, op, outLeft);
    *inlen = static_cast<int>(ip - in);
    *outlen = static_cast<int>(asJavaReads(out, static_cast<std::size_t>(op - out)));
    // A character cut by the end of a piece is read with the next piece.
    s.insideCharacter = error == EINVAL;
    if (error == EILSEQ) {
        s.invalid = true;
        return -2;
    }
    return *outlen;
}

int utf8ToShiftJis(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    if (!out || !outlen || !inlen || *outlen < 0 || *inlen < 0) return -2;
    // libxml2's first call, where an encoding may write a byte-order mark.
    if (!in) {
        *outlen = 0;
        *inlen = 0;
        return 0;
    }
    // What is written must read back as the characters it came from. iconv writes some
    // characters as bytes that read as others (the yen sign as 0x5C, the fullwidth cent sign as
    // 0x8191) and drops the tag characters: such a character is not written.
    thread_local std::string source;
    thread_local CharacterTable characters;
    auto write = [&](std::string_view part, std::string& bytes) {
        source.assign(part);
        asIconvWrites(source);
        return convertAll(state().fromUtf8, source, bytes, 2) && !bytes.empty() && readsBackAs(bytes, part);
    };
    return writeCharacters(out, outlen, in, inlen, characters, write);
}

void resetShiftJisFaults() {
    ThreadState& s = state();
    s.invalid = false;
    s.insideCharacter = false;
}

bool shiftJisInvalidSeen() { return state().invalid; }

bool shiftJisEndedInsideCharacter() { return state().insideCharacter; }

}  // namespace NORVO_LIB_NS
