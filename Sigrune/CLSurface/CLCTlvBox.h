#pragma once
// Tag-length-value elements as the card stores them: a tag of one or two bytes, a length of one
// byte (0x00 to 0x7F) or 0x82 and two bytes, then the value. A box splits a run of elements into a
// map from tag to element; a later element replaces an earlier one with the same tag.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "CLCLibrary.h"
#include "CLCSurfaceByteArray.h"

namespace NORVO_LIB_NS {

class CLCTlv {
public:
    CLCTlv(int32_t type, const unsigned char* value, std::size_t length, std::size_t offset);
    virtual ~CLCTlv();
    void Initialize(const unsigned char* value, std::size_t length, std::size_t offset);

    int32_t GetType() const { return m_type; }
    std::size_t GetLength() const { return m_value.size(); }
    // Position of the element's first tag byte within the parsed data.
    std::size_t GetOffset() const { return m_offset; }
    const unsigned char* GetValue() const { return m_value.empty() ? nullptr : m_value.data(); }

private:
    int32_t m_type;
    std::vector<unsigned char> m_value;
    std::size_t m_offset = 0;
};

class CLCTlvBox {
public:
    CLCTlvBox() = default;
    CLCTlvBox(const CLCTlvBox&) = delete;
    CLCTlvBox& operator=(const CLCTlvBox&) = delete;
    virtual ~CLCTlvBox();

    bool Parse(const unsigned char* data, std::size_t length) { return ParseTLV(data, length, 2); }
    bool ParseKey(const unsigned char* data, std::size_t length) { return ParseTLV(data, length, 1); }
    // False, with the map emptied and no data kept, when an element is malformed or reaches past
    // the end; false, changing nothing, while data of an earlier parse is kept.
    bool ParseTLV(const unsigned char* data, std::size_t length, int tagSize);
    bool PutValue(std::unique_ptr<CLCTlv> element);

    // Copies the value into `buffer` when `size` (in) holds it; `size` (out) is its length.
    bool GetBytesValue(int32_t tag, unsigned char* buffer, std::size_t* size) const;
    bool GetBytesValue(int32_t tag, unsigned char* buffer, std::size_t* size, std::size_t* offset) const;
    bool GetBytesValue(int32_t tag, CLCSurfaceByteArray& out) const;

    static int32_t getType(int tagSize, const unsigned char* bytes);
    void ClearTlvMap() { m_map.clear(); }
    void ClearBuffer() { m_data.reset(); }
    const CLCTlv* find(int32_t tag) const;

private:
    std::map<int32_t, std::unique_ptr<CLCTlv>> m_map;
    std::unique_ptr<std::vector<unsigned char>> m_data;
};

}  // namespace NORVO_LIB_NS
