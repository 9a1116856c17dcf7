/*
 * Reads an XML property list from memory into a Value tree. readXml first looks for very long
 * plain "<string>" contents and cuts them out with LongTextCut. It then parses the shorter
 * document and puts the texts back; if any step of that path fails, it parses the whole input
 * instead. readWhole bounds the size and the tag count, parses with libxml2 and unwraps an
 * optional plist element. It hands the single top element to convert, which recurses through dict
 * and array under a depth limit and a shared countdown of values, writing the reason for any
 * failure into why.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "PlistReader.h"
#include "platform/LongTexts.h"
#include "platform/Text.h"

namespace platform::plist::detail {

namespace {

// The top value has depth 0, so depths 0 through 512 pass; this also bounds the recursion of
// convert.
constexpr int kMaxDepth = 512;

// Lets unique_ptr free the libxml2 document on every return path of readWhole.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

bool named(const xmlNode* n, const char* name) {
    return std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// Text and CDATA content of an element; an entity reference or a child element is an error.
std::optional<std::string> textOf(const xmlNode* e) {
    std::string s;
    for (const xmlNode* c = e->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            // Adjacent text and CDATA nodes are joined in order; a node without content adds
            // nothing.
            if (c->content) s += reinterpret_cast<const char*>(c->content);
        } else if (c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE) {
            continue;
        } else {
            // convert reports this case as "unexpected content".
            return std::nullopt;
        }
    }
    return s;
}

// Answers n itself when it is already an element, and null at the end of the sibling list.
const xmlNode* nextElement(const xmlNode* n) {
    while (n && n->type != XML_ELEMENT_NODE) n = n->next;
    return n;
}

// Only white space, comments and processing instructions may stand between elements.
bool onlyElementsAndSpace(const xmlNode* parent) {
    for (const xmlNode* c = parent->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE || c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE) continue;
        if (c->type == XML_TEXT_NODE) {
            for (const xmlChar* p = c->content; p && *p; ++p) {
                // For example, "<array>1<integer>2</integer></array>" fails here because of the
                // "1".
                if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

std::optional<std::int64_t> parseInteger(const std::string& raw) {
    std::string s = text::trimWhitespaceAndNewlines(raw);
    if (s.empty()) return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    int base = 10;
    if (s.size() > i + 1 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A lone sign or a bare "0x" leaves no digits and fails.
    if (i >= s.size()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long u = std::strtoull(s.c_str() + i, &end, base);
    // errno catches overflow, *end catches trailing characters, and the isxdigit test rejects a
    // second sign or space that strtoull would otherwise accept, as in "-+5" or "0x-1".
    if (errno || *end || !std::isxdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    if (negative) {
        // 9223372036854775808 is the magnitude of INT64_MIN, so "-9223372036854775808" is the most
        // negative value accepted.
        if (u > 9223372036854775808ULL) return std::nullopt;
        // The negation is done in unsigned arithmetic, wrapping modulo 2^64: u = 5 gives 2^64 - 5,
        // which the cast turns into -5.
        return static_cast<std::int64_t>(0 - u);
    }
    return static_cast<std::int64_t>(u);  // values above INT64_MAX keep their bits, as unsigned plists do
}

std::optional<double> parseReal(const std::string& raw) {
    std::string s = text::trimWhitespaceAndNewlines(raw);
    // These spellings are matched exactly and case-sensitively, after trimming.
    if (s == "nan") return NAN;
    if (s == "+infinity" || s == "inf" || s == "+inf") return INFINITY;
    if (s == "-infinity" || s == "-inf") return -INFINITY;
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double d = text::strtodC(s.c_str(), &end);
    // Any character left after the number fails the whole text.
    if (*end) return std::nullopt;
    return d;
}

std::optional<double> parseDate(const std::string& raw) {
    std::string s = text::trimWhitespaceAndNewlines(raw);
    int y, mo, d, h, mi, sec;
    char z = 0;
    // A date must be exactly 20 characters, such as "2001-02-03T04:05:06Z"; %c reads the final
    // character, which must be 'Z'.
    if (s.size() != 20 ||
        std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &z) != 7 || z != 'Z') {
        return std::nullopt;
    }
    // A day up to 31 and a second of 60 pass for any month; timegm then normalizes the date, so 60
    // seconds rolls into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60 || h < 0 || mi < 0 || sec < 0) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    // timegm reads the fields as UTC, ignoring the local time zone, and answers seconds since the
    // Unix epoch.
    return static_cast<double>(timegm(&tm));
}

std::optional<Value> convert(const xmlNode* e, int depth, std::uint64_t& values, std::string& why) {
    if (depth > kMaxDepth) {
        why = "nested too deeply";
        return std::nullopt;
    }
    // The countdown is shared by the whole tree: with one value left, this call passes and leaves
    // 0, and the next call fails.
    if (values-- == 0) {
        why = "holds more values than its limit";
        return std::nullopt;
    }
    if (named(e, "dict")) {
        if (!onlyElementsAndSpace(e)) {
            why = "stray content in dict";
            return std::nullopt;
        }
        Value::Dictionary d;
        for (const xmlNode* k = nextElement(e->children); k; k = nextElement(k->next)) {
            if (!named(k, "key")) {
                why = "dict entry without key";
                return std::nullopt;
            }
            auto key = textOf(k);
            const xmlNode* v = nextElement(k->next);
            if (!key || !v) {
                why = "dict key without value";
                return std::nullopt;
            }
            // Each key also counts as a value, so a dict of n entries uses 1 + 2n.
            if (values-- == 0) {
                why = "holds more values than its limit";
                return std::nullopt;
            }
            auto value = convert(v, depth + 1, values, why);
            if (!value) return std::nullopt;
            // With a duplicate key, the later value wins.
            d.insert_or_assign(*key, std::move(*value));
            // Moving k to the value makes the loop step past it to the next key.
            k = v;
        }
        return Value(std::move(d));
    }
    if (named(e, "array")) {
        if (!onlyElementsAndSpace(e)) {
            why = "stray content in array";
            return std::nullopt;
        }
        Value::Array a;
        for (const xmlNode* c = nextElement(e->children); c; c = nextElement(c->next)) {
            auto value = convert(c, depth + 1, values, why);
            if (!value) return std::nullopt;
            a.push_back(std::move(*value));
        }
        return Value(std::move(a));
    }
    if (named(e, "true") || named(e, "false")) {
        // Only child elements are refused; text inside a boolean is ignored.
        if (nextElement(e->children)) {
            why = "content in boolean";
            return std::nullopt;
        }
        return Value(named(e, "true"));
    }
    auto content = textOf(e);
    if (!content) {
        why = "unexpected content";
        return std::nullopt;
    }
    if (named(e, "string")) return Value(std::move(*content));
    if (named(e, "integer")) {
        if (auto i = parseInteger(*content)) return Value(*i);
        why = "bad integer";
        return std::nullopt;
    }
    if (named(e, "real")) {
        if (auto r = parseReal(*content)) return Value(*r);
        why = "bad real";
        return std::nullopt;
    }
    if (named(e, "date")) {
        if (auto t = parseDate(*content)) return Value(Date{*t});
        why = "bad date";
        return std::nullopt;
    }
    if (named(e, "data")) {
        if (auto b = text::base64Decode(*content, true)) return Value(std::move(*b));
        why = "bad base64 data";
        return std::nullopt;
    }
    why = std::string("unknown element ") + reinterpret_cast<const char*>(e->name);
    return std::nullopt;
}

// Long texts are taken out of the document before libxml2 parses it, which would copy each
// several times: the content of a "<string>" element of at least kLargeText bytes of characters
// that stand for themselves (printable ASCII but "&", "<" and "]", tab, line feed) gets a
// placeholder (platform/LongTexts.h).
constexpr std::size_t kLargeText = 64 * 1024;
// The long-text path runs only when the input begins with exactly these bytes.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// CR is left out because XML turns it into LF. '&' and '<' are left out so that the raw bytes
// equal the text libxml2 would produce.
bool standsForItself(unsigned char c) {
    return (c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != ']') || c == '\t' || c == '\n';
}

// Answers [begin, end) byte offsets of each qualifying content.
std::vector<std::pair<std::size_t, std::size_t>> longTexts(std::string_view data) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    if (data.size() < kLargeText || data.substr(0, kDeclaration.size()) != kDeclaration) return runs;
    constexpr std::string_view open = "<string>";
    constexpr std::string_view close = "</string>";
    for (std::size_t at = data.find(open); at != std::string_view::npos; at = data.find(open, at + 1)) {
        const std::size_t begin = at + open.size();
        std::size_t end = begin;
        while (end < data.size() && standsForItself(static_cast<unsigned char>(data[end]))) ++end;
        // A run counts only if "</string>" follows it at once; a 70,000-byte run followed by
        // "&amp;" is not taken.
        if (end - begin >= kLargeText && data.substr(end, close.size()) == close) {
            runs.emplace_back(begin, end);
            at = end;
        }
    }
    return runs;
}

// Declared ahead because readXml, defined between the two unnamed namespaces, calls it.
std::optional<Value> readWhole(std::string_view data, const Limits& limits, std::string& why);

}  // namespace

// When owned is given, data must lie inside *owned, since the longest text's offset is taken from
// owned->data().
std::optional<Value> readXml(std::string_view data, const Limits& limits, std::string& why, bool keepLongTexts,
                             std::string* owned) {
    const auto runs = longTexts(data);
    LongTextCut cut;
    std::string shorter;
    if (!runs.empty() && cut.cut(data, runs, shorter)) {
        // The reason from the shortened parse is dropped; if it fails, the full parse below
        // reports its own.
        std::string ignored;
        auto v = readWhole(shorter, limits, ignored);
        // The longest text is made from the document's own storage when the caller gives it up.
        std::pair<std::size_t, Value*> taken{0, nullptr};
        for (std::size_t k = 1; k < runs.size(); ++k) {
            // Picks the longest run; on a tie the earlier run stays.
            if (cut.texts()[k].size() > cut.texts()[taken.first].size()) taken.first = k;
        }
        // restore sets taken.second to the Value that is to receive the longest text.
        if (v && cut.restore(*v, keepLongTexts, owned && keepLongTexts ? &taken : nullptr)) {
            if (taken.second) {
                const std::string_view longest = cut.texts()[taken.first];
                // Dropping the bytes before the text and cutting to its length leaves *owned equal
                // to the text, which is then moved in without copying it again.
                owned->erase(0, static_cast<std::size_t>(longest.data() - owned->data()));
                owned->resize(longest.size());
                *taken.second = Value(std::move(*owned));
            }
            return v;
        }
    }
    // Reached when there are no runs or when any step of the cut path failed.
    return readWhole(data, limits, why);
}

namespace {

std::optional<Value> readWhole(std::string_view data, const Limits& limits, std::string& why) {
    // xmlReadMemory takes the size as an int.
    if (data.size() > static_cast<std::size_t>(INT32_MAX)) {
        why = "too large";
        return std::nullopt;
    }
    // A maxValues of 0 means no limit.
    std::uint64_t values = limits.maxValues ? limits.maxValues : UINT64_MAX;
    // The tree costs far more than the text: bound its nodes before building it. A value takes at
    // most two tags, and the declaration and the plist element four more.
    if (limits.maxValues && std::count(data.begin(), data.end(), '<') > 2 * static_cast<std::int64_t>(limits.maxValues) + 8) {
        why = "holds more values than its limit";
        return std::nullopt;
    }
    // No DTD loading, no entity substitution, no network. Texts may be longer than libxml2's
    // default limit of 10 MB (the callers bound the size of what they read).
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(data.data(), static_cast<int>(data.size()), nullptr, nullptr, options));
    if (!doc) {
        why = "not well-formed XML";
        return std::nullopt;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) {
        why = "no root element";
        return std::nullopt;
    }
    const xmlNode* top = root;
    // The plist wrapper is optional; any other root element is itself the value.
    if (named(root, "plist")) {
        if (!onlyElementsAndSpace(root)) {
            why = "stray content in plist";
            return std::nullopt;
        }
        top = nextElement(root->children);
        // Exactly one element may stand inside plist.
        if (!top || nextElement(top->next)) {
            why = "plist must hold exactly one value";
            return std::nullopt;
        }
    }
    return convert(top, 0, values, why);
}

}  // namespace

}  // namespace platform::plist::detail
