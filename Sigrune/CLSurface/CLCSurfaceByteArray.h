#pragma once
// An owned, growable byte buffer for the data read from the card.

#include <cstddef>
#include <vector>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCSurfaceByteArray {
public:
    CLCSurfaceByteArray() = default;
    CLCSurfaceByteArray(const unsigned char* bytes, std::size_t count) { Memcpy(bytes, count); }
    CLCSurfaceByteArray(const CLCSurfaceByteArray&) = default;
    CLCSurfaceByteArray& operator=(const CLCSurfaceByteArray&) = default;
    virtual ~CLCSurfaceByteArray();

    // Drops the contents, then holds `size` zero bytes; false (and empty) without memory.
    bool Alloc(std::size_t size);
    // The contents become a copy of the bytes.
    bool Memcpy(const unsigned char* bytes, std::size_t count);
    // Appends the bytes; without memory false, the contents left as they were.
    bool Memcat(const unsigned char* bytes, std::size_t count);
    bool Memcat(const CLCSurfaceByteArray& other);
    // The contents, read as hexadecimal text (either case), become (n + 1) / 2 bytes; an odd
    // final digit is converted alone. False, the contents unchanged, when empty or not hexadecimal.
    bool ConvertBytesFromHexString();
    void Clear();

    // Null when empty.
    const unsigned char* getValue() const { return m_value.empty() ? nullptr : m_value.data(); }
    std::size_t getSize() const { return m_value.size(); }
    bool IsEqual(const CLCSurfaceByteArray& other) const { return m_value == other.m_value; }

private:
    std::vector<unsigned char> m_value;
};

}  // namespace NORVO_LIB_NS
