/*
 * Finds the encoding pseudo-attribute in an XML declaration at the very start of a text,
 * optionally after a UTF-8 byte-order mark. encodingSpan gives its position in the original text,
 * and declaredEncoding copies that value out.
 */
#include "XmlDeclaration.h"

namespace NORVO_LIB_NS {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<EncodingSpan> encodingSpan(std::string_view text) {
    // The byte-order mark is only skipped, so the returned offset still counts from the first byte
    // of `text`.
    std::size_t i = text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
    if (text.compare(i, 5, "<?xml") != 0) return std::nullopt;
    i += 5;
    auto skipSpace = [&] {
        const std::size_t from = i;
        while (i < text.size() && isXmlSpace(text[i])) ++i;
        return i > from;
    };
    // "<?xml-stylesheet" and the like are processing instructions.
    if (!skipSpace()) return std::nullopt;
    // Pseudo-attributes are taken in any order until "?>". In `<?xml version="1.0"
    // encoding="UTF-8"?>` version is passed over, and encoding yields offset 30, length 5.
    while (i < text.size() && text.compare(i, 2, "?>") != 0) {
        const std::size_t name = i;
        while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z'))) ++i;
        if (i == name) return std::nullopt;
        const std::string_view key = text.substr(name, i - name);
        skipSpace();
        if (i >= text.size() || text[i] != '=') return std::nullopt;
        ++i;
        skipSpace();
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
        const char quote = text[i++];
        // The value runs to the next matching quote, so a single-quoted value may hold double
        // quotes.
        const std::size_t end = text.find(quote, i);
        if (end == std::string_view::npos) return std::nullopt;
        if (key == "encoding") return EncodingSpan{i, end - i};
        i = end + 1;
        // Each value must be followed by whitespace or by "?>".
        if (!skipSpace() && text.compare(i, 2, "?>") != 0) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> declaredEncoding(std::string_view text) {
    const std::optional<EncodingSpan> span = encodingSpan(text);
    if (!span) return std::nullopt;
    return std::string(text.substr(span->offset, span->length));
}

}  // namespace NORVO_LIB_NS
