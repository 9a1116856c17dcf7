#pragma once
// Searches over a parsed filing-server reply (the [tag, text] pair list) and the check of the
// signing server's first reply. Free of widgets; nothing here keeps state.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace torvane {

using ReplyPairs = std::span<const std::array<std::string, 2>>;

// The screen IDs, in the order searchScreenID tries them.
inline constexpr std::array<std::string_view, 24> kScreenIDs = {
    "XAB010", "XBB010", "XCB010", "XDB010", "XEB010", "XGB010", "XHB010", "XIB010",
    "XJB010", "XOB010", "XSB010", "YDB010", "YEB010", "YFB010", "YGB010", "YKB010",
    "YLB010", "YUB010", "YVB010", "YWB010", "XNB010", "XU00S260", "XU00S270", "YZB010"};

// True when a pair holds `tagInfo` as its tag or as its text (exact, case-sensitive).
// An absent tag info matches nothing.
bool searchXMLTag(ReplyPairs pairs, std::optional<std::string_view> tagInfo);
// The text of the first pair holding `tagInfo` as tag or text; "" when none does.
std::string getXMLElement(ReplyPairs pairs, std::string_view tagInfo);
// The text of the first "XBC050" pair after the first pair whose text is `title`; "" when none.
std::string getXMLElementFromTitle(ReplyPairs pairs, std::string_view title);
// The last screen ID in table order that the reply holds anywhere; nullopt when none.
std::optional<std::string> searchScreenID(ReplyPairs pairs);

// Why the first signing-server reply of a report signing is refused.
struct DigestReplyFault {
    std::string messageKey;  // "E0018", "E0019" or "E0020"
    std::int64_t kinouName = 0;
    bool operator==(const DigestReplyFault&) const = default;
};

// The check of the first signing-server reply (a map of texts): nullopt when the card signature
// may go on. Only a report signing ("AppProcessing" 10) outside the second signature is checked.
std::optional<DigestReplyFault> checkDigestReply(const platform::Value::Dictionary& reply,
                                                 const platform::Value::Dictionary& sendData, bool dairiCountFlg);

// The check with its failure page: on a fault `showFailure` gets it (the caller composes the text
// with signing type 1 and process name 1 and shows the final message page) and false is returned.
bool isNormalXML(const platform::Value::Dictionary& reply, const platform::Value::Dictionary& sendData,
                 bool dairiCountFlg, const std::function<void(const DigestReplyFault&)>& showFailure);

}  // namespace torvane
