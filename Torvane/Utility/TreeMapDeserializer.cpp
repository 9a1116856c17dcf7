#include "TreeMapDeserializer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "JavaText.h"
#include "TreeMapSerializer.h"
#include "platform/Text.h"

namespace torvane {

namespace {

using namespace treemap;

// What a handle of the stream stands for. The header's class descriptors, comparator type and
// the map itself hold handles 0x7E0000 to 0x7E0003; entries begin at 0x7E0004.
struct Handle {
    enum Kind { ByteArrayClass, Item } kind;
    std::size_t item = 0;  // index into the item list
};

constexpr std::uint32_t kFirstEntryHandle = kBaseHandle + 4;
// Lengths of 2^31 or more are faults, as Java's own arrays cannot hold them.
constexpr std::uint64_t kMaxLength = 0x7FFFFFFF;

}  // namespace

std::optional<std::uint64_t> TreeMapDeserializer::getShomeiDataLength(Reply reply, std::size_t nowPosition,
                                                                      std::size_t length) {
    if (nowPosition > reply.size() || length > reply.size() - nowPosition || length > 8) return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < length; ++i) n = (n << 8) | reply[nowPosition + i];
    return n;
}

std::optional<std::string> TreeMapDeserializer::getShomeiDataParameter(Reply reply, std::size_t startPosition,
                                                                       std::size_t count) {
    if (startPosition > reply.size() || count > reply.size() - startPosition) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(reply.data() + startPosition), count);
    if (!platform::text::isValidUtf8(text)) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> TreeMapDeserializer::getByteDataParameter(Reply reply, std::size_t startPosition,
                                                                     std::size_t count) {
    if (startPosition > reply.size() || count > reply.size() - startPosition) return std::nullopt;
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        auto b = reply[startPosition + i];
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

bool TreeMapDeserializer::isXmlData(Reply reply, std::size_t position) {
    return position <= reply.size() && reply.size() - position >= sizeof XML_HEADER &&
           std::memcmp(reply.data() + position, XML_HEADER, sizeof XML_HEADER) == 0;
}

bool TreeMapDeserializer::isByteData(Reply reply, std::size_t position, std::uint32_t classHandle) {
    const std::uint8_t form[6] = {C_ARRAY,
                                  C_REFERENCE,
                                  static_cast<std::uint8_t>(classHandle >> 24),
                                  static_cast<std::uint8_t>(classHandle >> 16),
                                  static_cast<std::uint8_t>(classHandle >> 8),
                                  static_cast<std::uint8_t>(classHandle)};
    return position <= reply.size() && reply.size() - position >= 6 &&
           std::memcmp(reply.data() + position, form, 6) == 0;
}

std::optional<platform::Value::Dictionary> TreeMapDeserializer::getTreeMap(Reply reply) const {
    if (reply.empty()) return std::nullopt;

    std::vector<std::string> items;
    std::vector<Handle> handles;  // handles[h - kFirstEntryHandle]
    auto handleAt = [&](std::size_t pos) -> const Handle* {
        auto h = getShomeiDataLength(reply, pos, 4);
        if (!h || *h < kFirstEntryHandle || *h - kFirstEntryHandle >= handles.size()) return nullptr;
        return &handles[*h - kFirstEntryHandle];
    };
    auto addItem = [&](std::string text) {
        items.push_back(std::move(text));
        handles.push_back({Handle::Item, items.size() - 1});
    };

    std::size_t pos = kFirstEntry;
    while (pos < reply.size()) {
        std::uint8_t tag = reply[pos];
        if (tag == C_ENDBLOCKDATA) break;
        if (tag == C_STRING) {
            auto length = getShomeiDataLength(reply, pos + 1, 2);
            if (!length || *length > reply.size() - pos - 3) break;
            std::string_view raw(reinterpret_cast<const char*>(reply.data() + pos + 3), *length);
            auto text = javatext::decode(raw);
            if (!text) break;
            addItem(std::move(*text));
            pos += 3 + *length;
        } else if (tag == C_ARRAY && isXmlData(reply, pos)) {
            std::size_t start = pos + sizeof XML_HEADER + 4;
            auto length = getShomeiDataLength(reply, pos + sizeof XML_HEADER, 4);
            if (!length || *length > kMaxLength) break;
            auto text = getShomeiDataParameter(reply, start, *length);
            if (!text) break;
            handles.push_back({Handle::ByteArrayClass});
            addItem(std::move(*text));
            pos = start + *length;
        } else if (tag == C_ARRAY && pos + 1 < reply.size() && reply[pos + 1] == C_REFERENCE) {
            const Handle* cls = handleAt(pos + 2);
            if (!cls || cls->kind != Handle::ByteArrayClass) break;
            std::size_t start = pos + 10;
            auto length = getShomeiDataLength(reply, pos + 6, 4);
            if (!length || *length > kMaxLength) break;
            auto hex = getByteDataParameter(reply, start, *length);
            if (!hex) break;
            addItem(std::move(*hex));
            pos = start + *length;
        } else if (tag == C_REFERENCE) {
            // A text or array written before, written again by its handle.
            const Handle* h = handleAt(pos + 1);
            if (!h || h->kind != Handle::Item) break;
            items.push_back(items[h->item]);
            pos += 5;
        } else {
            break;
        }
    }

    platform::Value::Dictionary map;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) map[items[i]] = platform::Value(std::move(items[i + 1]));
    return map;
}

}  // namespace torvane
