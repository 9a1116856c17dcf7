#pragma once
// Reads a signing-server reply: a serialised CLJCC0010 map, walked from its first entry.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/Value.h"

namespace torvane {

class TreeMapDeserializer {
public:
    using Reply = std::span<const std::uint8_t>;

    // The reply's entries as texts: text values as they are, the first byte array (a document)
    // as UTF-8 text, later byte arrays as upper-case hexadecimal. nullopt for an empty body.
    // The walk starts at offset 142 and ends at the end-of-block mark or at the first fault in
    // the framing; the complete pairs read until then are returned.
    std::optional<platform::Value::Dictionary> getTreeMap(Reply reply) const;

    // The big-endian number in `length` bytes at `nowPosition`; nullopt past the end.
    static std::optional<std::uint64_t> getShomeiDataLength(Reply reply, std::size_t nowPosition, std::size_t length);
    // `count` bytes at `startPosition` as UTF-8 text; nullopt past the end or when not UTF-8.
    static std::optional<std::string> getShomeiDataParameter(Reply reply, std::size_t startPosition, std::size_t count);
    // `count` bytes at `startPosition` as upper-case hexadecimal; nullopt past the end.
    static std::optional<std::string> getByteDataParameter(Reply reply, std::size_t startPosition, std::size_t count);
    // A byte array with the full byte[] class descriptor starts at `position`.
    static bool isXmlData(Reply reply, std::size_t position);
    // A byte array whose class refers back to `classHandle` starts at `position`.
    static bool isByteData(Reply reply, std::size_t position, std::uint32_t classHandle);
};

}  // namespace torvane
