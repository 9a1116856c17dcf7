#pragma once
// Writes the body of a signing-server request: a serialised CLJCC0010 map (a java.util.TreeMap
// subclass) of text keys to text or byte-array values, in Java's object stream protocol.

#include <optional>

#include "platform/Value.h"

namespace torvane {

class TreeMapSerializer {
public:
    // The whole body: header, then entries. `list` is an array key, value, key, value, ...;
    // the key decides the value's form: "CLJCC02" text as a byte array (the first array, which
    // defines the byte-array class), "CLJCC04"/"CLJCC07"/"CLJCC17" bytes referring back to that
    // class, any other key a text. nullopt for a nil or empty list and for a list that breaks
    // that model: odd count, a key that is not a text, a value of the wrong kind, a text of
    // 65,536 bytes or more, an array of 2^32 bytes or more, bytes when the first key is not
    // "CLJCC02".
    std::optional<platform::Bytes> getTreeMap(const platform::Value& list) const;

    // The 135 fixed bytes: magic, class descriptors of CLJCC0010 and java.util.TreeMap.
    platform::Bytes getTreeMapHeader() const;

    // From the null comparator field to the final end-of-block mark.
    std::optional<platform::Bytes> getTreeMapBody(const platform::Value& list) const;
};

// Bytes the reader shares.
namespace treemap {
inline constexpr std::uint8_t C_ENDBLOCKDATA = 0x78;
inline constexpr std::uint8_t C_STRING = 0x74;
// TC_STRING before a text value of an entry.
inline constexpr std::uint8_t shomeKugiri = 0x74;
inline constexpr std::uint8_t C_ARRAY = 0x75;
inline constexpr std::uint8_t C_REFERENCE = 0x71;
// TC_ARRAY with the full class descriptor of byte[].
inline constexpr std::uint8_t XML_HEADER[19] = {0x75, 0x72, 0x00, 0x02, 0x5B, 0x42, 0xAC, 0xF3, 0x17, 0xF8,
                                                0x06, 0x08, 0x54, 0xE0, 0x02, 0x00, 0x00, 0x78, 0x70};
inline constexpr std::size_t kHeaderSize = 135;
inline constexpr std::size_t kFirstEntry = 142;
inline constexpr std::uint32_t kBaseHandle = 0x7E0000;
}  // namespace treemap

}  // namespace torvane
