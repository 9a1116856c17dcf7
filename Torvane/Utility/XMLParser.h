#pragma once
// Parses one XML reply of the filing server into the reply pair list and a nested dictionary,
// and hands both to its delegate before parseXmlDataWithData returns, on the calling thread.
// No DTD is loaded, no entity but the predefined ones is expanded, nothing is fetched.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "XMLParserDelegate.h"

namespace torvane {

class XMLParser {
public:
    // Stand-ins for "<BR/>", "&lt;" and "&gt;" while the reader runs.
    static constexpr std::string_view MAC_APP_PARSE_BR = "MAC_APP_PARSE_BR";
    static constexpr std::string_view MAC_APP_PARSE_LT = "MAC_APP_PARSE_LT";
    static constexpr std::string_view MAC_APP_PARSE_GT = "MAC_APP_PARSE_GT";

    // true when the whole document was read; the delegate hears only of such documents.
    bool parseXmlDataWithData(std::span<const std::uint8_t> data);
    bool parseXmlDataWithData(std::string_view data);

    static std::string replacingTagString(std::string_view text);
    // The fatal errors the last parse met: the reader stops at the first.
    std::size_t fatalErrors() const { return fatalErrors_; }

    std::shared_ptr<XMLParserDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<XMLParserDelegate> delegate) { delegate_ = std::move(delegate); }

    const platform::Value::Dictionary& xmlParseDictionary() const { return xmlParseDictionary_; }
    void setXmlParseDictionary(platform::Value::Dictionary d) { xmlParseDictionary_ = std::move(d); }
    const ReplyPairList& xmlParseArray() const { return xmlParseArray_; }
    void setXmlParseArray(ReplyPairList a) { xmlParseArray_ = std::move(a); }
    const std::vector<std::string>& xmlTagsArray() const { return xmlTagsArray_; }
    void setXmlTagsArray(std::vector<std::string> a) { xmlTagsArray_ = std::move(a); }
    const std::vector<platform::Value::Dictionary>& temporaryDicArray() const { return temporaryDicArray_; }
    void setTemporaryDicArray(std::vector<platform::Value::Dictionary> a) { temporaryDicArray_ = std::move(a); }
    const std::string& parserTmp() const { return parserTmp_; }
    void setParserTmp(std::string s) { parserTmp_ = std::move(s); }

    // The reader's events. Each piece of text is trimmed of line breaks at its ends.
    void parserDidStartDocument();
    void didStartElement(std::string_view name);
    void foundCharacters(std::string_view piece);
    void didEndElement();
    void parserDidEndDocument();

private:
    void storeText();

    bool textPending_ = false;
    std::size_t fatalErrors_ = 0;
    std::weak_ptr<XMLParserDelegate> delegate_;
    platform::Value::Dictionary xmlParseDictionary_;
    ReplyPairList xmlParseArray_;
    std::vector<std::string> xmlTagsArray_;
    std::vector<platform::Value::Dictionary> temporaryDicArray_;
    std::string parserTmp_;
};

}  // namespace torvane
