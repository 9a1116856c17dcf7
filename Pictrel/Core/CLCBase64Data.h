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

    // On kOk the output is a new buffer from malloc (free it with free) of the result length
    // plus a terminating NUL; the length excludes the NUL.
    static int base64Encode(const unsigned char* bytes, std::size_t length, unsigned char** text,
                            std::size_t* textLength);
    // Characters outside the alphabet are skipped; what remains must be whole groups of four,
    // "=" only as the padding of the last one. Otherwise kNotConverted.
    static int base64Decode(const unsigned char* text, std::size_t length, unsigned char** bytes,
                            std::size_t* byteLength);
    // Length of the encoded text of n bytes, CR LF counted for every line; 0 for n <= 0 or when
    // it would not fit 64 bits.
    static int64_t calcBase64EncodeSize(int64_t n);
};

}  // namespace pictrel
