#include "ServerReplySearch.h"

namespace torvane {

namespace {
bool holds(const std::array<std::string, 2>& pair, std::string_view s) { return pair[0] == s || pair[1] == s; }
}  // namespace

bool searchXMLTag(ReplyPairs pairs, std::optional<std::string_view> tagInfo) {
    if (!tagInfo) return false;
    for (const auto& pair : pairs)
        if (holds(pair, *tagInfo)) return true;
    return false;
}

std::string getXMLElement(ReplyPairs pairs, std::string_view tagInfo) {
    for (const auto& pair : pairs)
        if (holds(pair, tagInfo)) return pair[1];
    return {};
}

std::string getXMLElementFromTitle(ReplyPairs pairs, std::string_view title) {
    bool titleFound = false;
    for (const auto& pair : pairs) {
        if (!titleFound) {
            titleFound = pair[1] == title;
        } else if (pair[0] == "XBC050") {
            return pair[1];
        }
    }
    return {};
}

std::optional<std::string> searchScreenID(ReplyPairs pairs) {
    std::optional<std::string> found;
    for (std::string_view id : kScreenIDs)
        if (searchXMLTag(pairs, id)) found = std::string(id);
    return found;
}

std::optional<DigestReplyFault> checkDigestReply(const platform::Value::Dictionary& reply,
                                                 const platform::Value::Dictionary& sendData, bool dairiCountFlg) {
    auto value = [&](const platform::Value::Dictionary& d, const std::string& key) {
        auto it = d.find(key);
        return it == d.end() ? platform::Value() : it->second;
    };
    if (value(sendData, "AppProcessing").integerValue() != 10) return std::nullopt;
    if (dairiCountFlg) return std::nullopt;
    const std::string document = value(reply, "CLJCC02").stringValue();
    if (document.empty()) return DigestReplyFault{"E0018", 4};
    if (!document.starts_with("<?xml")) return DigestReplyFault{"E0019", 5};
    if (static_cast<std::int64_t>(document.size()) != value(sendData, "Reportsize").integerValue())
        return DigestReplyFault{"E0020", 6};
    return std::nullopt;
}

bool isNormalXML(const platform::Value::Dictionary& reply, const platform::Value::Dictionary& sendData,
                 bool dairiCountFlg, const std::function<void(const DigestReplyFault&)>& showFailure) {
    auto fault = checkDigestReply(reply, sendData, dairiCountFlg);
    if (!fault) return true;
    if (showFailure) showFailure(*fault);
    return false;
}

}  // namespace torvane
