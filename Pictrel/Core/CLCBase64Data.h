#pragma once
// Base64 with the standard alphabet: encoded in lines of 64 characters, each ended by CR LF;
// decoded skipping every character outside the alphabet.

#include <cstddef>
#include <cstdint>

namespace pictrel {

class CLCBase64Data {
public:
    // Codes of the two conversions.
    enum : int { kOk = 0, kNoInput = 1, kNotConverted = 2, kNoMemory = 3, kException = 4 };

    // Bytes per encoded line: a piece of a multiple of this many bytes encodes to whole lines.
    static constexpr std::size_t kLineBytes = 48;

    // On kOk the output is a new buffer from malloc (free it with free) of the result length
    // plus a terminating NUL; the length excludes the NUL.
    static int base64Encode(const unsigned char* bytes, std::size_t length, unsigned char** text,
                            std::size_t* textLength);
    // Encodes `length` bytes into `out` (room for calcBase64EncodeSize(length) characters) and
    // answers the count written. Long inputs may be encoded in pieces of multiples of kLineBytes
    // bytes, the last piece any size: the concatenation is the text of the whole.
    static std::size_t encodeLines(const unsigned char* bytes, std::size_t length, unsigned char* out);
    // Characters outside the alphabet are skipped; what remains must be whole groups of four,
    // "=" only as the padding of the last one. Otherwise kNotConverted.
    static int base64Decode(const unsigned char* text, std::size_t length, unsigned char** bytes,
                            std::size_t* byteLength);
    // Length of the encoded text of n bytes, CR LF counted for every line; 0 for n <= 0 or when
    // it would not fit 64 bits.
    static int64_t calcBase64EncodeSize(int64_t n);

    // Decodes a text given in pieces, by base64Decode's rules.
    class Decoder {
    public:
        // Room `out` needs for a piece of n characters.
        static constexpr std::size_t capacity(std::size_t n) { return n / 4 * 3 + 4; }
        // Decodes the piece into `out`; the count written. False once the text is refused.
        bool update(const unsigned char* text, std::size_t length, unsigned char* out, std::size_t* written);
        // After the last piece: the bytes of a padded last group (at most 2) into `out`. False
        // when the text is refused.
        bool finish(unsigned char* out, std::size_t* written);

    private:
        unsigned m_acc = 0;
        int m_have = 0;
        int m_pad = 0;
        bool m_ok = true;
    };
};

}  // namespace pictrel
