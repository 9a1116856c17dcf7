#include "CLCTlvBox.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace NORVO_LIB_NS {

CLCTlv::CLCTlv(int32_t type, const unsigned char* value, std::size_t length, std::size_t offset) : m_type(type) {
    Initialize(value, length, offset);
}

CLCTlv::~CLCTlv() = default;

void CLCTlv::Initialize(const unsigned char* value, std::size_t length, std::size_t offset) {
    if (value && length > 0) {
        m_value.assign(value, value + length);
    } else {
        m_value.clear();
    }
    m_offset = offset;
}

CLCTlvBox::~CLCTlvBox() = default;

int32_t CLCTlvBox::getType(int tagSize, const unsigned char* bytes) {
    if (tagSize == 2) return static_cast<int32_t>(bytes[0]) << 8 | bytes[1];
    return bytes[0];
}

bool CLCTlvBox::ParseTLV(const unsigned char* data, std::size_t length, int tagSize) {
    if (!data || m_data || (tagSize != 1 && tagSize != 2)) return false;
    try {
        auto copy = std::make_unique<std::vector<unsigned char>>(data, data + length);
        const unsigned char* p = copy->data();
        std::size_t pos = 0;
        while (pos < length) {
            const std::size_t start = pos;
            const std::size_t left = length - pos;
            if (left < static_cast<std::size_t>(tagSize) + 1) throw std::out_of_range("tag");
            const int32_t tag = getType(tagSize, p + pos);
            pos += tagSize;
            std::size_t valueLength = p[pos];
            pos += 1;
            if (valueLength == 0x82) {
                if (length - pos < 2) throw std::out_of_range("length");
                valueLength = static_cast<std::size_t>(p[pos]) << 8 | p[pos + 1];
                pos += 2;
            } else if (valueLength >= 0x80) {
                throw std::out_of_range("length form");
            }
            if (length - pos < valueLength) throw std::out_of_range("value");
            PutValue(std::make_unique<CLCTlv>(tag, p + pos, valueLength, start));
            pos += valueLength;
        }
        m_data = std::move(copy);
        return true;
    } catch (const std::exception&) {
        ClearTlvMap();
        m_data.reset();
        return false;
    }
}

bool CLCTlvBox::PutValue(std::unique_ptr<CLCTlv> element) {
    if (!element) return false;
    const int32_t tag = element->GetType();
    m_map[tag] = std::move(element);
    return true;
}

const CLCTlv* CLCTlvBox::find(int32_t tag) const {
    auto it = m_map.find(tag);
    return it == m_map.end() ? nullptr : it->second.get();
}

bool CLCTlvBox::GetBytesValue(int32_t tag, unsigned char* buffer, std::size_t* size) const {
    std::size_t offset = 0;
    return GetBytesValue(tag, buffer, size, &offset);
}

bool CLCTlvBox::GetBytesValue(int32_t tag, unsigned char* buffer, std::size_t* size, std::size_t* offset) const {
    const CLCTlv* element = find(tag);
    if (!element || !size || *size < element->GetLength()) return false;
    if (element->GetLength() > 0 && !buffer) return false;
    if (buffer && *size > 0) std::memset(buffer, 0, *size);
    if (element->GetLength() > 0) std::memcpy(buffer, element->GetValue(), element->GetLength());
    *size = element->GetLength();
    if (offset) *offset = element->GetOffset();
    return true;
}

bool CLCTlvBox::GetBytesValue(int32_t tag, CLCSurfaceByteArray& out) const {
    const CLCTlv* element = find(tag);
    if (!element) return false;
    if (element->GetLength() == 0) {
        out.Clear();
        return true;
    }
    return out.Memcpy(element->GetValue(), element->GetLength());
}

}  // namespace NORVO_LIB_NS
