#pragma once
// Receiver of a parsed filing-server reply.

#include <array>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace torvane {

// [tag, text], one per element in the order in which elements end.
using ReplyPair = std::array<std::string, 2>;
using ReplyPairList = std::vector<ReplyPair>;

// A delegate overrides the callbacks it wants; the others do nothing.
class XMLParserDelegate {
public:
    virtual ~XMLParserDelegate() = 0;
    // {root name: dictionary of the root's children}.
    virtual void complateXMLParse(const platform::Value::Dictionary& dictionary) {}
    virtual void completeXMLParseArray(const ReplyPairList& pairs) {}
};

inline XMLParserDelegate::~XMLParserDelegate() = default;

}  // namespace torvane
