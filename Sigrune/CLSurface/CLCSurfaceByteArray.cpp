#include "CLCSurfaceByteArray.h"

#include <new>

namespace NORVO_LIB_NS {

namespace {

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

CLCSurfaceByteArray::~CLCSurfaceByteArray() = default;

bool CLCSurfaceByteArray::Alloc(std::size_t size) {
    Clear();
    try {
        m_value.assign(size, 0);
        return true;
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
}

bool CLCSurfaceByteArray::Memcpy(const unsigned char* bytes, std::size_t count) {
    if (!bytes && count > 0) return false;
    try {
        std::vector<unsigned char> copy(bytes, bytes + count);
        m_value.swap(copy);
        return true;
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
}

bool CLCSurfaceByteArray::Memcat(const unsigned char* bytes, std::size_t count) {
    if (count == 0) return true;
    if (!bytes) return false;
    try {
        m_value.insert(m_value.end(), bytes, bytes + count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CLCSurfaceByteArray::Memcat(const CLCSurfaceByteArray& other) {
    if (&other == this) {
        CLCSurfaceByteArray copy(*this);
        return Memcat(copy.getValue(), copy.getSize());
    }
    return Memcat(other.getValue(), other.getSize());
}

bool CLCSurfaceByteArray::ConvertBytesFromHexString() {
    if (m_value.empty()) return false;
    try {
        std::vector<unsigned char> out;
        out.reserve((m_value.size() + 1) / 2);
        for (std::size_t i = 0; i < m_value.size(); i += 2) {
            int high = hexDigit(m_value[i]);
            if (high < 0) return false;
            if (i + 1 == m_value.size()) {
                out.push_back(static_cast<unsigned char>(high));
                break;
            }
            int low = hexDigit(m_value[i + 1]);
            if (low < 0) return false;
            out.push_back(static_cast<unsigned char>(high << 4 | low));
        }
        m_value.swap(out);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void CLCSurfaceByteArray::Clear() { std::vector<unsigned char>().swap(m_value); }

}  // namespace NORVO_LIB_NS
