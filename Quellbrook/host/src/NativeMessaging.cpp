#include "quellbrook/NativeMessaging.h"

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/Files.h"
#include "platform/Json.h"

namespace quellbrook {

namespace {

// Reads exactly `size` bytes; the count read before the input ended, or -1 on error.
long readExactly(const ReadFunction& read, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        long n = read(buffer + got, size - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

}  // namespace

FrameStatus readFrame(const ReadFunction& read, std::string& body, std::size_t cap) {
    body.clear();
    char header[4];
    long n = readExactly(read, header, sizeof header);
    if (n < 0) return FrameStatus::Error;
    if (n == 0) return FrameStatus::End;
    if (n < static_cast<long>(sizeof header)) return FrameStatus::Truncated;
    std::uint32_t length = 0;
    std::memcpy(&length, header, sizeof length);
    if (length > cap) return FrameStatus::TooLong;
    platform::files::reserveBuffer(body, length);
    body.resize(length);
    n = readExactly(read, body.data(), length);
    if (n < 0) return FrameStatus::Error;
    if (n < static_cast<long>(length)) {
        body.clear();
        return FrameStatus::Truncated;
    }
    return FrameStatus::Message;
}

namespace {

std::optional<PageMessage> pageMessageOf(std::optional<platform::Value> value) {
    if (!value || !value->isDictionary()) return std::nullopt;
    const auto& name = (*value)["name"];
    const auto& userInfo = (*value)["userInfo"];
    const auto& page = (*value)["page"];
    if (!name.isString() || !userInfo.isDictionary() || !(page.isNull() || page.isString())) return std::nullopt;
    return PageMessage{name.string(), page.isString() ? page.string() : std::string(),
                       std::move(value->dictionary()["userInfo"].dictionary())};
}

// A text's heap storage (none while it fits in the object itself).
std::size_t heapBytes(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; }

std::size_t valueBytes(const platform::Value& value);

std::size_t dictionaryBytes(const platform::Value::Dictionary& dictionary) {
    // A node: its key, its value and the tree's links.
    constexpr std::size_t kNode = sizeof(std::string) + sizeof(platform::Value) + 4 * sizeof(void*);
    std::size_t n = 0;
    for (const auto& [k, e] : dictionary) n += kNode + heapBytes(k) + valueBytes(e);
    return n;
}

// What a value holds beyond its own object.
std::size_t valueBytes(const platform::Value& value) {
    using platform::Value;
    switch (value.type()) {
    case Value::Type::String: return heapBytes(value.string());
    case Value::Type::Bytes: return value.bytes().capacity();
    case Value::Type::Array: {
        std::size_t n = value.array().capacity() * sizeof(Value);
        for (const auto& e : value.array()) n += valueBytes(e);
        return n;
    }
    case Value::Type::Dictionary: return dictionaryBytes(value.dictionary());
    default: return 0;
    }
}

// Whether the JSON text holds at most `limit` values and keys (counted by the separators and
// openings outside strings), before anything is built from it.
bool valuesWithin(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if ((c == ',' || c == ':' || c == '[' || c == '{') && ++count > limit) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::size_t messageBytes(const PageMessage& message) {
    return sizeof message + heapBytes(message.name) + heapBytes(message.page) + dictionaryBytes(message.userInfo);
}

std::optional<PageMessage> decodePageMessage(std::string_view body) {
    if (!valuesWithin(body, kMaxMessageValues)) return std::nullopt;
    return pageMessageOf(platform::json::parse(body));
}

std::optional<PageMessage> decodeOwnedPageMessage(std::string&& body) {
    if (!valuesWithin(body, kMaxMessageValues)) return std::nullopt;
    return pageMessageOf(platform::json::parseConsuming(std::move(body)));
}

std::string frame(std::string_view body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string out(sizeof length, '\0');
    std::memcpy(out.data(), &length, sizeof length);
    out.append(body);
    return out;
}

std::string base64Encode(std::string_view bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        if (rest == 2) v |= std::uint8_t(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::string>> replyFrames(const std::string& name,
                                                    const platform::Value::Dictionary& userInfo,
                                                    std::uint64_t chunkId, std::size_t limit) {
    platform::Value::Dictionary reply{{"name", platform::Value(name)}, {"userInfo", platform::Value(userInfo)}};
    auto body = platform::json::dump(platform::Value(std::move(reply)));
    if (!body) return std::nullopt;
    std::vector<std::string> frames;
    if (body->size() <= limit) {
        frames.push_back(frame(*body));
        return frames;
    }
    // Room for the envelope; the piece is a multiple of 3 so that its base64 has no padding.
    constexpr std::size_t envelope = 128;
    const std::size_t piece = limit > 4 * envelope ? (limit - envelope) / 4 * 3 : 3;
    const std::size_t count = (body->size() + piece - 1) / piece;
    for (std::size_t i = 0; i < count; ++i) {
        nlohmann::json chunk = {{"chunk",
                                 {{"id", chunkId},
                                  {"index", i},
                                  {"count", count},
                                  {"data", base64Encode(std::string_view(*body).substr(i * piece, piece))}}}};
        frames.push_back(frame(chunk.dump()));
    }
    return frames;
}

}  // namespace quellbrook
