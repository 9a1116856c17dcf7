/*
 * Reads and writes native-messaging frames and turns their bodies into PageMessages; each frame is
 * a 4-byte length in the machine's byte order followed by a JSON body. readFrame reads one frame;
 * when a body is over the cap, it skips the body while MessageNameScanner picks out the top-level
 * "name", so the refusal can still be answered under that name. decode checks the value count and
 * the UTF-8 before parsing, and on failure also hands back the scanned name. messageBytes
 * estimates the heap a message holds. replyFrames renders a reply and splits one that is over the
 * limit into base64 chunk frames that share one id.
 */
#include "quellbrook/NativeMessaging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Text.h"

namespace quellbrook {

namespace {

// Reads exactly `size` bytes; the count read before the input ended, or -1 on error.
long readExactly(const ReadFunction& read, char* buffer, std::size_t size) {
    // The loop is needed because a read may return fewer bytes than asked; a zero read ends early,
    // so the caller can tell a clean end (0 bytes) from a cut frame (some bytes).
    std::size_t got = 0;
    while (got < size) {
        long n = read(buffer + got, size - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

// Reads `length` bytes through a buffer of one piece, scanning them for the message's name.
FrameStatus skipFrame(const ReadFunction& read, std::size_t length, std::string* name) {
    // The body is read and dropped in 64 KiB pieces, so an oversized length never allocates its
    // full size.
    constexpr std::size_t kPiece = 64 * 1024;
    std::string piece(kPiece, '\0');
    MessageNameScanner scanner;
    bool scanning = true;
    while (length > 0) {
        long n = read(piece.data(), std::min(length, kPiece));
        if (n < 0) return FrameStatus::Error;
        if (n == 0) return FrameStatus::Truncated;
        // Once the scanner stops (a name was found, or the body is no object), the rest is read
        // only to reach the frame's end.
        if (scanning) scanning = scanner.feed(std::string_view(piece.data(), static_cast<std::size_t>(n)));
        length -= static_cast<std::size_t>(n);
    }
    // The name is set only when the whole frame was read; on Error or Truncated it stays as it
    // was.
    if (name) *name = scanner.name();
    return FrameStatus::TooLong;
}

}  // namespace

FrameStatus readFrame(const ReadFunction& read, std::string& body, std::size_t cap, std::string* tooLongName) {
    body.clear();
    char header[4];
    long n = readExactly(read, header, sizeof header);
    if (n < 0) return FrameStatus::Error;
    // Nothing read at all is a clean end; part of a header is a cut frame.
    if (n == 0) return FrameStatus::End;
    if (n < static_cast<long>(sizeof header)) return FrameStatus::Truncated;
    std::uint32_t length = 0;
    std::memcpy(&length, header, sizeof length);
    // The cap is checked before any buffer is sized from the length just read.
    if (length > cap) return skipFrame(read, length, tooLongName);
    platform::files::reserveBuffer(body, length);
    body.resize(length);
    n = readExactly(read, body.data(), length);
    if (n < 0) return FrameStatus::Error;
    if (n < static_cast<long>(length)) {
        // A cut body is cleared, so a caller never keeps a partial message.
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
    // A null page gives an empty page text; a page of any other type, a name that is no text or a
    // userInfo that is no object refuses the message.
    if (!name.isString() || !userInfo.isDictionary() || !(page.isNull() || page.isString())) return std::nullopt;
    // userInfo is moved out of the value, which this function owns by value, rather than copied.
    return PageMessage{name.string(), page.isString() ? page.string() : std::string(),
                       std::move(value->dictionary()["userInfo"].dictionary())};
}

// A text's heap storage (none while it fits in the object itself).
std::size_t heapBytes(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; }

// Declared ahead because arrays and dictionaries nest: valueBytes and dictionaryBytes call each
// other.
std::size_t valueBytes(const platform::Value& value);

std::size_t dictionaryBytes(const platform::Value::Dictionary& dictionary) {
    // A node: its key, its value and the tree's links.
    constexpr std::size_t kNode = sizeof(std::string) + sizeof(platform::Value) + 4 * sizeof(void*);
    std::size_t n = 0;
    // Example: the key "uid" (short, so no heap) with a text value of capacity 30 adds kNode + 31
    // bytes.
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
        // The array's whole capacity is counted, whether used or not, then each element's own
        // heap.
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
    // Example: {"a":[1,2]} counts the opening brace, the colon, the bracket and the comma, 4 in
    // all, while an empty {} counts 1.
    std::size_t count = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string.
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

// The length of the valid UTF-8 sequence at the start of `s`; 0 when there is none.
std::size_t utf8SequenceLength(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    // As in standard UTF-8, lead bytes C2–DF, E0–EF and F0–F4 start sequences of 2, 3 and 4 bytes;
    // 80–C1 and F5 and above start none.
    std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // A sequence cut off by the end of the text counts as invalid.
    if (n == 0 || s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
    }
    // No overlong forms, surrogates or code points above U+10FFFF.
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F) || (c == 0xF0 && b(1) < 0x90) ||
        (c == 0xF4 && b(1) > 0x8F)) {
        return 0;
    }
    return n;
}

// `body` with each byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    while (!body.empty()) {
        std::size_t n = utf8SequenceLength(body);
        // Only one byte is replaced, and the scan resumes at the next byte: C3 followed by "A"
        // gives U+FFFD, then "A".
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            n = 1;
        } else {
            out.append(body.substr(0, n));
        }
        body.remove_prefix(n);
    }
    return out;
}

std::optional<PageMessage> decode(std::string_view body, std::string* owned, std::string* refusedName) {
    // Read before the consuming parse takes the text.
    std::string name = refusedName ? messageName(body) : std::string();
    std::optional<PageMessage> message;
    // The value count and the UTF-8 are checked on the text itself, so a body that fails either
    // check is refused before anything is built.
    if (valuesWithin(body, kMaxMessageValues) && platform::text::isValidUtf8(body)) {
        message = pageMessageOf(owned ? platform::json::parseConsuming(std::move(*owned))
                                      : platform::json::parse(body));
    }
    // The scanned name is handed back only when the message is refused.
    if (!message && refusedName) *refusedName = std::move(name);
    return message;
}

// The text of a JSON string's inside as read (escapes undone); nullopt when it is not one.
std::optional<std::string> jsonText(const std::string& inside) {
    // The scanned inside still holds its escapes, and parsing it as a JSON string undoes them; the
    // repair first turns bad bytes into U+FFFD.
    auto value = platform::json::parse("\"" + repairedUtf8(inside) + "\"");
    if (!value || !value->isString()) return std::nullopt;
    return value->string();
}

}  // namespace

// Keeps its state across calls, so a body can be fed in pieces, and returns false once the scan is
// over. Example {"page":null,"name":"open"}: the '{' makes the next text a key; "page" is a key
// other than "name"; the ',' makes the next text a key again; "name" sets keyIsName_, which the
// ':' turns into nameValue_; the text "open" then becomes the name.
bool MessageNameScanner::feed(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size() && !over_; ++i) {
        const char c = piece[i];
        if (inText_) {
            if (!escaped_ && c == '"') {
                inText_ = false;
                endOfText();
                continue;
            }
            // A quote that follows an odd run of backslashes is escaped; the token keeps its
            // escapes for jsonText.
            escaped_ = !escaped_ && c == '\\';
            if (text_ == Text::Other) continue;
            // A key or name longer than kMaxScannedName stops growing and is treated as
            // unreadable.
            if (token_.size() < kMaxScannedName) {
                token_ += c;
            } else {
                tokenTooLong_ = true;
            }
            continue;
        }
        switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r': break;
        case '"':
            inText_ = true;
            // Only texts directly inside the top-level object matter: a key where a key is due, or
            // the value right after the colon of the "name" key.
            text_ = depth_ != 1 ? Text::Other : keyNext_ ? Text::Key : nameValue_ ? Text::Name : Text::Other;
            token_.clear();
            tokenTooLong_ = false;
            keyNext_ = nameValue_ = false;
            break;
        case '{':
        case '[':
            // Only an object has a name.
            if (depth_ == 0 && c != '{') over_ = true;
            keyNext_ = depth_ == 0;
            nameValue_ = false;
            ++depth_;
            break;
        case '}':
        case ']':
            // Closing the top-level object, or a close with nothing open, ends the scan.
            if (depth_ <= 1) over_ = true;
            if (depth_ > 0) --depth_;
            break;
        case ':':
            if (depth_ == 1) nameValue_ = keyIsName_;
            keyIsName_ = false;
            break;
        case ',':
            if (depth_ == 1) keyNext_ = true;
            nameValue_ = false;
            break;
        default:
            // A value that is no text (or no object at all).
            if (depth_ == 0) over_ = true;
            nameValue_ = false;
            break;
        }
    }
    return !over_;
}

void MessageNameScanner::endOfText() {
    if (text_ == Text::Other) return;
    std::optional<std::string> text;
    if (!tokenTooLong_) text = jsonText(token_);
    token_.clear();
    // Releases a long token's storage once its text has been used.
    token_.shrink_to_fit();
    if (text_ == Text::Key) {
        // An unreadable key (too long, or no valid JSON text) never counts as "name".
        keyIsName_ = text == "name";
        return;
    }
    // The first value of "name" ends the scan even when it cannot be read; name_ then stays as it
    // was.
    if (text) name_ = std::move(*text);
    over_ = true;
}

std::string messageName(std::string_view body) {
    MessageNameScanner scanner;
    scanner.feed(body);
    return scanner.name();
}

std::size_t messageBytes(const PageMessage& message) {
    // UidQueues in Host.cpp uses this estimate to bound the bytes held by messages read and not
    // yet run.
    return sizeof message + heapBytes(message.name) + heapBytes(message.page) + dictionaryBytes(message.userInfo);
}

std::optional<PageMessage> decodePageMessage(std::string_view body, std::string* refusedName) {
    return decode(body, nullptr, refusedName);
}

// The view and the owned string are the same text: decode reads the view first and only then may
// move the string into the parser.
std::optional<PageMessage> decodeOwnedPageMessage(std::string&& body, std::string* refusedName) {
    return decode(body, &body, refusedName);
}

std::string frame(std::string_view body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    // The four length bytes are in the machine's byte order, as readFrame reads them, and the body
    // follows.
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
        // Three bytes form a 24-bit value, read as four 6-bit indexes, highest first.
        std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        if (rest == 2) v |= std::uint8_t(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        // One leftover byte gives two characters and "=="; two leftover bytes give three
        // characters and "=".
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
    // nullopt when the dump fails; Output::reply in Host.cpp then sends an error reply instead.
    if (!body) return std::nullopt;
    std::vector<std::string> frames;
    if (body->size() <= limit) {
        frames.push_back(frame(*body));
        return frames;
    }
    // Room for the envelope; the piece is a multiple of 3 so that its base64 has no padding.
    constexpr std::size_t envelope = 128;
    // Example: a limit of 1048576 gives pieces of 786336 bytes, whose base64 is 1048448
    // characters, which leaves 128 for the envelope; a 2000000-byte body then takes 3 chunks. A
    // limit of 512 or less falls back to 3-byte pieces.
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
