#include "CLCHSCsvXtxForm.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace NORVO_LIB_NS {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The serialiser's declaration: the output's encoding and the document's standalone flag.
constexpr std::string_view kSerialisedDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

struct Failed {};

// Attributes of one element, and namespace bindings in scope, that the form takes.
constexpr std::size_t kMaxAttributes = 64;
constexpr std::size_t kMaxBindings = 64;

bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
// ASCII bytes that character data takes as they are: printable but "<", "&" and ">", and tab
// and line feed.
constexpr auto kPlainText = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '<' && c != '&' && c != '>';
    plain['\t'] = plain['\n'] = true;
    return plain;
}();

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Length of the character at `p` when it is one that the form allows (any XML character but the
// carriage return, DEL and the C1 controls); 0 otherwise.
std::size_t CharLength(const unsigned char* p, const unsigned char* end) {
    const unsigned c = p[0];
    if (c < 0x80) return (c >= 0x20 && c != 0x7F) || c == '\t' || c == '\n' ? 1 : 0;
    auto cont = [&](std::size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    if (c < 0xC2) return 0;
    if (c < 0xE0) {
        if (!cont(1)) return 0;
        const unsigned cp = ((c & 0x1F) << 6) | (p[1] & 0x3F);
        return cp >= 0xA0 ? 2 : 0;
    }
    if (c < 0xF0) {
        if (!cont(1) || !cont(2)) return 0;
        const unsigned cp = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
        return 3;
    }
    if (c < 0xF5) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const unsigned cp = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

// A character of a reference, as UTF-8 (references are rare: the platform's conversion does).
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return;
    }
    std::u16string unit;
    if (cp < 0x10000) {
        unit += static_cast<char16_t>(cp);
    } else {
        unit += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        unit += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    const auto text = platform::text::fromUtf16(unit);
    if (!text) throw Failed{};
    out += *text;
}

struct Attribute {
    std::string_view name, prefix, local;
    std::string value;         // references replaced
    std::string_view raw;      // as written
    std::string_view uri;      // of a prefixed attribute
    bool declaration = false;  // xmlns or xmlns:prefix
};

struct Element {
    std::string_view name;
    std::size_t bindings;  // parser bindings in scope before it
    bool frame;            // the serialiser opened a namespace frame for it
};

using Binding = std::pair<std::string_view, std::string_view>;  // prefix, namespace

class Writer {
public:
    Writer(const std::vector<std::string_view>& pieces, std::string& out) : m_pieces(pieces), m_out(out) {}

    void Run() {
        NextPiece();
        if (!Take(kDeclaration)) throw Failed{};
        m_out.append(kSerialisedDeclaration);
        SkipBlanks();
        if (!Peek('<')) throw Failed{};
        do {
            if (m_p == m_end)
                NextPiece();
            else if (Peek('<') && m_p + 1 < m_end && m_p[1] == '/')
                EndTag();
            else if (Peek('<'))
                StartTag();
            else
                CharData();
        } while (!m_elements.empty());
        while (true) {
            SkipBlanks();
            if (m_p != m_end) throw Failed{};
            if (m_next == m_pieces.size()) break;
            NextPiece();
        }
    }

private:
    // The next piece that is not empty. Pieces meet between markup only: each but the first
    // starts with "<", each but the last ends with ">".
    void NextPiece() {
        if (m_p && m_p[-1] != '>') throw Failed{};
        while (m_next < m_pieces.size() && m_pieces[m_next].empty()) ++m_next;
        if (m_next == m_pieces.size()) throw Failed{};
        const std::string_view piece = m_pieces[m_next++];
        m_start = m_p = reinterpret_cast<const unsigned char*>(piece.data());
        m_end = m_p + piece.size();
        if (m_next > 1 && *m_p != '<') throw Failed{};
    }
    // Whether the next piece that is not empty starts with an end tag.
    bool NextPieceEndTag() const {
        for (std::size_t i = m_next; i < m_pieces.size(); ++i)
            if (!m_pieces[i].empty()) return m_pieces[i].substr(0, 2) == "</";
        return false;
    }

    bool Peek(char c) const { return m_p < m_end && *m_p == static_cast<unsigned char>(c); }
    bool Take(std::string_view s) {
        if (static_cast<std::size_t>(m_end - m_p) < s.size() || std::string_view(Chars(m_p), s.size()) != s)
            return false;
        m_p += s.size();
        return true;
    }
    static const char* Chars(const unsigned char* p) { return reinterpret_cast<const char*>(p); }
    void SkipBlanks() {
        while (m_p < m_end && IsBlank(static_cast<char>(*m_p))) ++m_p;
    }

    // A name of ASCII letters, digits, "_", "-" and ".", with at most one ":" between two parts.
    std::string_view Name(std::string_view& prefix, std::string_view& local) {
        const unsigned char* start = m_p;
        const unsigned char* colon = nullptr;
        if (m_p >= m_end || !IsNameStart(*m_p)) throw Failed{};
        while (m_p < m_end && (IsNameChar(*m_p) || *m_p == ':')) {
            if (*m_p == ':') {
                if (colon || m_p + 1 >= m_end || !IsNameStart(m_p[1])) throw Failed{};
                colon = m_p;
            }
            ++m_p;
        }
        if (m_p < m_end && *m_p >= 0x80) throw Failed{};
        const std::string_view name(Chars(start), m_p - start);
        prefix = colon ? name.substr(0, colon - start) : std::string_view();
        local = colon ? name.substr(colon - start + 1) : name;
        return name;
    }

    // The character a reference at `m_p` ("&...;") stands for.
    std::uint32_t Reference() {
        ++m_p;
        const unsigned char* semi = m_p;
        while (semi < m_end && semi - m_p < 12 && *semi != ';') ++semi;
        if (semi >= m_end || *semi != ';') throw Failed{};
        const std::string_view body(Chars(m_p), semi - m_p);
        m_p = semi + 1;
        if (body == "amp") return '&';
        if (body == "lt") return '<';
        if (body == "gt") return '>';
        if (body == "quot") return '"';
        if (body == "apos") return '\'';
        if (body.size() < 2 || body[0] != '#') throw Failed{};
        const bool hex = body[1] == 'x';
        std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 7) throw Failed{};
        std::uint32_t cp = 0;
        for (char c : digits) {
            int d = c >= '0' && c <= '9' ? c - '0' : -1;
            if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) throw Failed{};
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        }
        // Characters that need no other care: no controls, surrogates or non-characters.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
            cp == 0xFFFF || cp > 0x10FFFF)
            throw Failed{};
        return cp;
    }

    // Text escaped as the serialiser escapes character data ("&", "<", ">") or attribute values
    // ("&", "<", '"').
    static void Escaped(std::string& out, std::uint32_t c, bool attribute) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>' && !attribute)
            out += "&gt;";
        else if (c == '"' && attribute)
            out += "&quot;";
        else
            AppendUtf8(out, c);
    }

    void CharData() {
        if (m_elements.empty()) throw Failed{};
        while (m_p < m_end && *m_p != '<') {
            const unsigned char* run = m_p;
            while (m_p < m_end) {
                const unsigned char c = *m_p;
                if (kPlainText[c]) {
                    ++m_p;
                    continue;
                }
                if (c == '<' || c == '&' || c == '>') break;
                const std::size_t n = CharLength(m_p, m_end);
                if (n == 0) throw Failed{};
                m_p += n;
            }
            m_out.append(Chars(run), m_p - run);
            if (m_p >= m_end || *m_p == '<') break;
            if (*m_p == '>') {
                // "]]>" may not stand in character data.
                if (m_p - m_start >= 2 && m_p[-1] == ']' && m_p[-2] == ']') throw Failed{};
                m_out += "&gt;";
                ++m_p;
            } else {
                Escaped(m_out, Reference(), false);
            }
        }
    }
    // The value with its references replaced; `raw`, the text between the quotes.
    void AttributeValue(std::string& value, std::string_view& raw) {
        value.clear();
        if (m_p >= m_end || (*m_p != '"' && *m_p != '\'')) throw Failed{};
        const unsigned char quote = *m_p++;
        const unsigned char* start = m_p;
        while (true) {
            if (m_p >= m_end) throw Failed{};
            const unsigned char c = *m_p;
            if (c == quote) {
                raw = std::string_view(Chars(start), m_p - start);
                ++m_p;
                return;
            }
            if (c == '<' || c == '\t' || c == '\n') throw Failed{};
            if (c == '&') {
                AppendUtf8(value, Reference());
                continue;
            }
            const std::size_t n = CharLength(m_p, m_end);
            if (n == 0) throw Failed{};
            value.append(Chars(m_p), n);
            m_p += n;
        }
    }

    std::string_view Lookup(std::string_view prefix) const {
        if (prefix == "xml") return kXmlNamespace;
        for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it)
            if (it->first == prefix) return it->second;
        throw Failed{};
    }

    // The serialiser's record of the bindings it has written: one frame per element that wrote one.
    bool Active(std::string_view prefix, std::string_view uri) const {
        for (std::size_t f = m_frameCount; f > 0; --f)
            for (const Binding& b : m_frames[f - 1])
                if (b.first == prefix) return b.second == uri;
        return false;
    }
    void Put(bool& frame, std::string_view key, std::string_view uri) {
        if (!frame) {
            if (m_frameCount == m_frames.size()) m_frames.emplace_back();
            m_frames[m_frameCount++].clear();
            frame = true;
        }
        auto& current = m_frames[m_frameCount - 1];
        for (Binding& b : current)
            if (b.first == key) {
                b.second = uri;
                return;
            }
        current.emplace_back(key, uri);
    }
    bool InFrame(bool frame, std::string_view key) const {
        if (!frame) return false;
        for (const Binding& b : m_frames[m_frameCount - 1])
            if (b.first == key) return true;
        return false;
    }
    void WriteDeclaration(std::string_view prefix, std::string_view uri) {
        m_out += " xmlns";
        if (!prefix.empty()) {
            m_out += ':';
            m_out.append(prefix);
        }
        m_out += '=';
        AttributeText(uri);
    }
    // An attribute value in quotes, escaped as the serialiser escapes attribute values.
    void AttributeText(std::string_view value) {
        m_out += '"';
        for (std::size_t i = 0; i < value.size();) {
            const std::size_t special = value.find_first_of("&<\"", i);
            m_out.append(value.substr(i, special - i));
            if (special == std::string_view::npos) break;
            Escaped(m_out, static_cast<unsigned char>(value[special]), true);
            i = special + 1;
        }
        m_out += '"';
    }

    void StartTag() {
        ++m_p;
        if (m_p < m_end && (*m_p == '!' || *m_p == '?')) throw Failed{};
        std::string_view prefix, local;
        const std::string_view name = Name(prefix, local);
        std::size_t count = 0;
        bool empty = false;
        while (true) {
            const bool blank = m_p < m_end && IsBlank(static_cast<char>(*m_p));
            SkipBlanks();
            if (Take("/>")) {
                empty = true;
                break;
            }
            if (Take(">")) break;
            if (!blank) throw Failed{};
            // Attributes and bindings are looked up by walking them: their numbers stay small.
            if (count == kMaxAttributes) throw Failed{};
            if (count == m_attributes.size()) m_attributes.emplace_back();
            Attribute& a = m_attributes[count++];
            a.name = Name(a.prefix, a.local);
            SkipBlanks();
            if (!Take("=")) throw Failed{};
            SkipBlanks();
            AttributeValue(a.value, a.raw);
            a.declaration = a.name == "xmlns" || a.prefix == "xmlns";
        }

        // The parser's bindings: this element's declarations first.
        const std::size_t outer = m_bindings.size();
        for (std::size_t i = 0; i < count; ++i) {
            const Attribute& a = m_attributes[i];
            if (!a.declaration) continue;
            const std::string_view declared = a.prefix.empty() ? std::string_view() : a.local;
            // Kept as written (the bindings outlive the attribute list): no references.
            if (a.raw.empty() || a.raw.find('&') != std::string_view::npos || declared == "xml" ||
                declared == "xmlns" || a.raw == kXmlNamespace || a.raw == kXmlnsNamespace)
                throw Failed{};
            if (m_bindings.size() == kMaxBindings) throw Failed{};
            m_bindings.emplace_back(declared, a.raw);
        }
        if (prefix == "xmlns" || prefix == "xml") throw Failed{};
        const std::string_view uri = Lookup(prefix);
        for (std::size_t i = 0; i < count; ++i) {
            Attribute& a = m_attributes[i];
            a.uri = std::string_view();
            if (!a.declaration && !a.prefix.empty()) {
                if (a.prefix == "xml") throw Failed{};
                a.uri = Lookup(a.prefix);
            }
            for (std::size_t j = 0; j < i; ++j) {
                const Attribute& b = m_attributes[j];
                if (a.name == b.name) throw Failed{};
                if (!a.uri.empty() && a.uri == b.uri && a.local == b.local) throw Failed{};
            }
        }
        // The tree keeps attributes in the order of their names.
        std::sort(m_attributes.begin(), m_attributes.begin() + static_cast<std::ptrdiff_t>(count),
                  [](const Attribute& a, const Attribute& b) { return a.name < b.name; });

        // The serialiser declares what it has not declared yet, then writes the attributes.
        bool frame = false;
        m_out += '<';
        m_out.append(name);
        if (!Active(prefix, uri)) {
            Put(frame, prefix, uri);
            WriteDeclaration(prefix, uri);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Attribute& a = m_attributes[i];
            if (a.declaration) {
                const std::string_view declared = a.prefix.empty() ? std::string_view() : a.local;
                if (InFrame(frame, declared)) continue;
                // Filed under its local name: "xmlns" for the default namespace.
                Put(frame, a.local, a.raw);
            } else if (!a.prefix.empty() && !Active(a.prefix, a.uri)) {
                Put(frame, a.prefix, a.uri);
                WriteDeclaration(a.prefix, a.uri);
            }
            m_out += ' ';
            m_out.append(a.name);
            m_out += '=';
            AttributeText(a.value);
        }
        // An element without content is written as an empty-element tag.
        if (!empty && m_p == m_end && NextPieceEndTag()) throw Failed{};
        if (!empty && Peek('<') && m_p + 1 < m_end && m_p[1] == '/') {
            m_p += 2;
            std::string_view p2, l2;
            if (Name(p2, l2) != name) throw Failed{};
            SkipBlanks();
            if (!Take(">")) throw Failed{};
            empty = true;
        }
        if (empty) {
            m_out += "/>";
            if (frame) --m_frameCount;
            m_bindings.resize(outer);
            return;
        }
        m_out += '>';
        m_elements.push_back({name, outer, frame});
    }

    void EndTag() {
        if (m_elements.empty()) throw Failed{};
        m_p += 2;
        std::string_view prefix, local;
        const Element e = m_elements.back();
        if (Name(prefix, local) != e.name) throw Failed{};
        SkipBlanks();
        if (!Take(">")) throw Failed{};
        m_out += "</";
        m_out.append(e.name);
        m_out += '>';
        if (e.frame) --m_frameCount;
        m_bindings.resize(e.bindings);
        m_elements.pop_back();
    }

    const std::vector<std::string_view>& m_pieces;
    std::size_t m_next = 0;
    const unsigned char* m_p = nullptr;
    const unsigned char* m_end = nullptr;
    const unsigned char* m_start = nullptr;  // of the current piece
    std::string& m_out;
    std::vector<Element> m_elements;
    std::vector<Attribute> m_attributes;
    std::vector<Binding> m_bindings;
    std::vector<std::vector<Binding>> m_frames;
    std::size_t m_frameCount = 0;
};

}  // namespace

bool SerialisedXtxForm(std::string_view text, std::string& out) {
    return SerialisedXtxForm(std::vector<std::string_view>{text}, out);
}

bool SerialisedXtxForm(const std::vector<std::string_view>& pieces, std::string& out) {
    out.clear();
    try {
        std::size_t size = 0;
        for (const std::string_view piece : pieces) size += piece.size();
        out.reserve(size + size / 64 + 64);
        Writer(pieces, out).Run();
        return true;
    } catch (const Failed&) {
        out.clear();
        out.shrink_to_fit();
        return false;
    }
}

}  // namespace NORVO_LIB_NS
