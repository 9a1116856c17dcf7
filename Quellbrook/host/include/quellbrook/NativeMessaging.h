#pragma once
// The browser's native-messaging framing: each message is a 4-byte length in native byte order
// followed by that many bytes of UTF-8 JSON.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

namespace quellbrook {

// Largest message the browser sends to a host, and largest one it accepts from a host.
inline constexpr std::size_t kMaxIncomingMessage = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxOutgoingMessage = 1024 * 1024;
// Most values and keys a page message may hold: decoding builds each of them twice, in far more
// memory than its text takes.
inline constexpr std::size_t kMaxMessageValues = std::size_t{1} << 18;

// Reads up to `size` bytes into `buffer`: the count read, 0 at the end of input, < 0 on error.
using ReadFunction = std::function<long(char* buffer, std::size_t size)>;

enum class FrameStatus {
    Message,    // `body` holds one message
    End,        // the input ended between two messages
    Truncated,  // the input ended inside a message
    TooLong,    // the announced length is above the cap: the message was read through and dropped
    Error,      // the input failed
};

// Reads the next message. One whose announced length is above `cap` is read through in pieces
// and dropped, never held whole, so that the next message follows; `tooLongName` then gets its
// name as MessageNameScanner reads it.
FrameStatus readFrame(const ReadFunction& read, std::string& body, std::size_t cap = kMaxIncomingMessage,
                      std::string* tooLongName = nullptr);

// Reads the name of a page message from its text, piece by piece, without decoding the rest: the
// first text value of the key "name" in the outermost object, as far as the text goes (the rest
// need not be valid). Holds at most kMaxScannedName bytes. Bytes that are not UTF-8 read as U+FFFD.
class MessageNameScanner {
public:
    static constexpr std::size_t kMaxScannedName = 64 * 1024;

    // False once the scan is over: the name is found or none can be read.
    bool feed(std::string_view piece);
    // The name; empty when none can be read (so far).
    const std::string& name() const { return name_; }

private:
    void endOfText();

    std::size_t depth_ = 0;
    bool over_ = false;
    bool inText_ = false;
    bool escaped_ = false;
    bool keyNext_ = false;    // at the outermost level, a key comes next
    bool nameValue_ = false;  // the value of "name" comes next
    bool keyIsName_ = false;
    enum class Text { Other, Key, Name } text_ = Text::Other;
    std::string token_;  // the raw text being kept
    bool tokenTooLong_ = false;
    std::string name_;
};

// The name of the message `body` as MessageNameScanner reads it.
std::string messageName(std::string_view body);

// A message of the extension: {"name": text, "userInfo": object, "page": text (optional)}.
struct PageMessage {
    std::string name;
    std::string page;
    platform::Value::Dictionary userInfo;
};
// nullopt for anything else (invalid JSON or UTF-8, too deep, more than kMaxMessageValues values
// and keys, other types); `refusedName` then gets its name as messageName reads it (empty when none
// can be read).
std::optional<PageMessage> decodePageMessage(std::string_view body, std::string* refusedName = nullptr);
// The same; a long text of the message may be made from `body`'s storage (left unspecified).
std::optional<PageMessage> decodeOwnedPageMessage(std::string&& body, std::string* refusedName = nullptr);
// The memory a decoded message holds: its texts and the nodes of its values.
std::size_t messageBytes(const PageMessage& message);

// The length prefix and `body`.
std::string frame(std::string_view body);

// The frames of the reply {"name": name, "userInfo": userInfo}: one frame when its body fits in
// `limit`, else numbered chunks {"chunk": {"id", "index", "count", "data"}} whose data, base64
// decoded and joined in index order, give that body. nullopt when the reply has no JSON form.
std::optional<std::vector<std::string>> replyFrames(const std::string& name,
                                                    const platform::Value::Dictionary& userInfo,
                                                    std::uint64_t chunkId,
                                                    std::size_t limit = kMaxOutgoingMessage);

std::string base64Encode(std::string_view bytes);

}  // namespace quellbrook
