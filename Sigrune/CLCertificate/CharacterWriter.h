#pragma once
// Writing UTF-8 text in an encoding, to libxml2's output contract, so that every byte written reads
// back as the character it came from: each character's bytes are found once and kept, and a
// character no bytes read back as stops the output (-2), so that libxml2 writes a reference.

#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <string>
#include <string_view>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// How one character is written.
struct CharacterBytes {
    enum State : unsigned char {
        kUnknown,
        kLacking,  // no bytes read back as it
        kJoined,   // written with the characters around it, in one run (a stateful encoding)
        kAlone,    // its bytes, the same wherever it stands
    };
    State state = kUnknown;
    unsigned char length = 0;
    char bytes[10] = {};
};

// The characters met so far, by code point. One zeroed mapping for all of Unicode: only the
// pages of the characters met are ever touched, and it goes back whole.
class CharacterTable {
public:
    CharacterTable() = default;
    CharacterTable(const CharacterTable&) = delete;
    CharacterTable& operator=(const CharacterTable&) = delete;

    CharacterBytes& at(char32_t c) {
        if (c > kLast) {
            outside_ = CharacterBytes{CharacterBytes::kLacking};
            return outside_;
        }
        if (!all_) {
            all_.reset(static_cast<CharacterBytes*>(std::calloc(kLast + 1, sizeof(CharacterBytes))));
            if (!all_) throw std::bad_alloc();
        }
        return all_[c];
    }

private:
    static constexpr char32_t kLast = 0x10FFFF;
    struct Free {
        void operator()(CharacterBytes* p) const { std::free(p); }
    };
    std::unique_ptr<CharacterBytes[], Free> all_;
    CharacterBytes outside_;
};

namespace characterwriter {

inline std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0xE0) return lead < 0xC0 ? 1 : 2;
    return lead < 0xF0 ? 3 : 4;
}

inline char32_t codePoint(const unsigned char* p, std::size_t length) {
    char32_t c = length == 1 ? p[0] : length == 2 ? (p[0] & 0x1F) : length == 3 ? (p[0] & 0x0F) : (p[0] & 0x07);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3F);
    return c;
}

// Finds how `one` is written, with `run`.
template <typename Run>
void fill(CharacterBytes& e, std::string_view one, Run& run) {
    thread_local std::string bytes, two, twice;
    if (!run(one, bytes)) {
        e.state = CharacterBytes::kLacking;
        return;
    }
    e.state = CharacterBytes::kJoined;
    if (bytes.size() > sizeof e.bytes) return;
    e.length = static_cast<unsigned char>(bytes.size());
    std::memcpy(e.bytes, bytes.data(), bytes.size());
    // Two in a row written as twice its bytes: no state passes from one to the next.
    two.assign(one).append(one);
    if (run(two, twice) && twice.size() == 2 * bytes.size() && twice.compare(0, bytes.size(), bytes) == 0 &&
        twice.compare(bytes.size(), bytes.size(), bytes) == 0)
        e.state = CharacterBytes::kAlone;
}

// The entry of the character `one` (its code point `c`), found with `run` when first met.
template <typename Run>
inline CharacterBytes& entry(CharacterTable& table, char32_t c, std::string_view one, Run& run) {
    CharacterBytes& e = table.at(c);
    if (e.state == CharacterBytes::kUnknown) fill(e, one, run);
    return e;
}

}  // namespace characterwriter

// libxml2's output function, for an encoding whose text is written by `run(text, bytes)`: `text`
// from the encoding's initial state back to it, true when `bytes` read back as `text`. A
// character stands alone where it can; characters that pass a state on are written in runs, and
// a run that does not read back is cut in halves. Stops with -2 before a character that does not
// read back, and before one that does not fit.
template <typename Run>
int writeCharacters(unsigned char* out, int* outlen, const unsigned char* in, int* inlen, CharacterTable& table,
                    Run&& run) {
    using characterwriter::codePoint;
    using characterwriter::entry;
    using characterwriter::sequenceLength;
    const std::size_t size = static_cast<std::size_t>(*inlen);
    const std::size_t room = static_cast<std::size_t>(*outlen);
    const std::string_view text(reinterpret_cast<const char*>(in), size);
    std::size_t done = 0, written = 0;
    int result = 0;
    thread_local std::string bytes;
    // The entry of the character at `at` (its length in `length`), or nullptr where it is cut.
    auto at = [&](std::size_t at, std::size_t& length) -> CharacterBytes* {
        length = sequenceLength(in[at]);
        if (at + length > size) return nullptr;
        return &entry(table, codePoint(in + at, length), text.substr(at, length), run);
    };
    while (done < size) {
        // ASCII that the encoding writes as itself, as it mostly does.
        while (done < size && in[done] < 0x80 && written < room) {
            const CharacterBytes& a = table.at(in[done]);
            if (a.state != CharacterBytes::kAlone || a.length != 1) break;
            out[written++] = static_cast<unsigned char>(a.bytes[0]);
            ++done;
        }
        if (done == size) break;
        std::size_t length = 0;
        CharacterBytes* e = at(done, length);
        if (!e) break;
        if (e->state == CharacterBytes::kLacking) {
            result = -2;
            break;
        }
        if (e->state == CharacterBytes::kAlone) {
            if (written + e->length > room) break;
            std::memcpy(out + written, e->bytes, e->length);
            written += e->length;
            done += length;
            continue;
        }
        std::size_t end = done + length;
        for (std::size_t next = 0; end < size; end += next) {
            const CharacterBytes* n = at(end, next);
            if (!n || n->state != CharacterBytes::kJoined) break;
        }
        // The longest leading part of the run that reads back and fits.
        bool fits = false;
        for (;;) {
            fits = run(text.substr(done, end - done), bytes) && written + bytes.size() <= room;
            if (fits || end == done + length) break;
            std::size_t half = done + (end - done) / 2;
            while (half > done && (in[half] & 0xC0) == 0x80) --half;
            end = half > done ? half : done + length;
        }
        if (!fits) break;
        std::memcpy(out + written, bytes.data(), bytes.size());
        written += bytes.size();
        done = end;
    }
    *inlen = static_cast<int>(done);
    *outlen = static_cast<int>(written);
    return result < 0 ? result : *outlen;
}

}  // namespace NORVO_LIB_NS
