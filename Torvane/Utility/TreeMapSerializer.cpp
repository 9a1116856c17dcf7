#include "TreeMapSerializer.h"

#include <cstring>

#include "JavaText.h"
#include "TreeMapUtility.h"

namespace torvane {

namespace {

using platform::Bytes;
using platform::Value;

constexpr std::uint8_t C_MAGIC_NUMBER[] = {0xAC, 0xED, 0x00, 0x05};
constexpr std::uint8_t C_HEADER = 0x73;
constexpr std::uint8_t C_CLASS_DESCRIPTOR = 0x72;
constexpr std::uint8_t C_SUID_CLJCC0010[] = {0xAA, 0x32, 0xAC, 0x01, 0x93, 0xED, 0xDC, 0x5A};
constexpr std::uint8_t C_SERIALIZE = 0x02;
constexpr std::uint8_t C_SUID_TREEMAP[] = {0x0C, 0xC1, 0xF6, 0x3E, 0x2D, 0x25, 0x6A, 0xE6};
constexpr std::uint8_t C_SERIALIZE_AND_WRITE_METHOD = 0x03;
constexpr std::uint8_t C_TYPECODE_OBJECT = 0x4C;
constexpr std::uint8_t C_NULLOBJECT = 0x70;
// Null comparator, then a 4-byte block holding the entry count.
constexpr std::uint8_t shomeiHeader[] = {0x70, 0x77, 0x04};
// TC_ARRAY whose class refers back to handle 0x7E0005, the byte[] descriptor of the first value.
constexpr std::uint8_t BYTE_HEADER[] = {0x75, 0x71, 0x00, 0x7E, 0x00, 0x05};

enum class Form { String, Xml, Byte };

Form formFor(const std::string& key) {
    if (key == "CLJCC02") return Form::Xml;
    if (key == "CLJCC04" || key == "CLJCC07" || key == "CLJCC17") return Form::Byte;
    return Form::String;
}

void append(Bytes& out, const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); }
template <std::size_t N>
void append(Bytes& out, const std::uint8_t (&a)[N]) { append(out, a, N); }
void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
void append(Bytes& out, std::string_view s) { append(out, reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
void append16(Bytes& out, std::size_t n) {
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
}
void append32(Bytes& out, std::uint64_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
}

// One element checked and put in its final shape, so that the body is sized before it is written.
struct Piece {
    Form form;
    std::string text;          // string form: modified UTF-8
    const Value* value;        // XML and byte forms: the caller's value, written as is
};

std::optional<std::vector<Piece>> check(const Value& list) {
    if (!list.isArray() || list.array().empty() || list.array().size() % 2 != 0) return std::nullopt;
    const auto& items = list.array();
    std::vector<Piece> pieces;
    pieces.reserve(items.size());
    bool firstIsXml = formFor(items[0].isString() ? items[0].string() : std::string()) == Form::Xml;
    for (std::size_t i = 0; i < items.size(); i += 2) {
        const Value& key = items[i];
        const Value& value = items[i + 1];
        if (!key.isString()) return std::nullopt;
        auto keyText = javatext::encode(key.string());
        if (!keyText || keyText->size() > 0xFFFF) return std::nullopt;
        pieces.push_back({Form::String, std::move(*keyText), nullptr});
        Form form = formFor(key.string());
        switch (form) {
        case Form::String: {
            if (!value.isString()) return std::nullopt;
            auto text = javatext::encode(value.string());
            if (!text || text->size() > 0xFFFF) return std::nullopt;
            pieces.push_back({form, std::move(*text), nullptr});
            break;
        }
        case Form::Xml:
            if (!value.isString() || value.string().size() > 0xFFFFFFFFull) return std::nullopt;
            pieces.push_back({form, {}, &value});
            break;
        case Form::Byte:
            // The back-reference to 0x7E0005 is the byte[] class only after a first XML value.
            if (!firstIsXml || !value.isBytes() || value.bytes().size() > 0xFFFFFFFFull) return std::nullopt;
            pieces.push_back({form, {}, &value});
            break;
        }
    }
    return pieces;
}

std::size_t sizeOf(const Piece& p) {
    switch (p.form) {
    case Form::String: return 3 + p.text.size();
    case Form::Xml: return sizeof treemap::XML_HEADER + 4 + p.value->string().size();
    case Form::Byte: return sizeof BYTE_HEADER + 4 + p.value->bytes().size();
    }
    return 0;
}

// Appends the body to `out`, which is grown once to its final size.
void writeBody(const std::vector<Piece>& pieces, Bytes& out) {
    std::size_t total = sizeof shomeiHeader + 4 + 1;
    for (const auto& p : pieces) total += sizeOf(p);
    out.reserve(out.size() + total);
    append(out, shomeiHeader);
    append32(out, pieces.size() / 2);
    for (const auto& p : pieces) {
        switch (p.form) {
        case Form::String:
            out.push_back(treemap::shomeKugiri);
            append16(out, p.text.size());
            append(out, p.text);
            break;
        case Form::Xml:
            append(out, treemap::XML_HEADER);
            append32(out, p.value->string().size());
            append(out, p.value->string());
            break;
        case Form::Byte:
            append(out, BYTE_HEADER);
            append32(out, p.value->bytes().size());
            append(out, p.value->bytes().data(), p.value->bytes().size());
            break;
        }
    }
    out.push_back(treemap::C_ENDBLOCKDATA);
}

}  // namespace

Bytes TreeMapSerializer::getTreeMapHeader() const {
    Bytes out;
    out.reserve(treemap::kHeaderSize);
    append(out, C_MAGIC_NUMBER);
    out.push_back(C_HEADER);
    out.push_back(C_CLASS_DESCRIPTOR);
    append(out, *TreeMapUtility::getNSDataString("kvx.norvo.core.JS.sign.common.data.CLJCC0010"));
    append(out, C_SUID_CLJCC0010);
    out.push_back(C_SERIALIZE);
    append16(out, 0);
    out.push_back(treemap::C_ENDBLOCKDATA);
    out.push_back(C_CLASS_DESCRIPTOR);
    append(out, *TreeMapUtility::getNSDataString("java.util.TreeMap"));
    append(out, C_SUID_TREEMAP);
    out.push_back(C_SERIALIZE_AND_WRITE_METHOD);
    append16(out, 1);
    out.push_back(C_TYPECODE_OBJECT);
    append(out, *TreeMapUtility::getNSDataString("comparator"));
    out.push_back(treemap::C_STRING);
    append(out, *TreeMapUtility::getNSDataString("Ljava/util/Comparator;"));
    out.push_back(treemap::C_ENDBLOCKDATA);
    out.push_back(C_NULLOBJECT);
    return out;
}

std::optional<Bytes> TreeMapSerializer::getTreeMapBody(const Value& list) const {
    auto pieces = check(list);
    if (!pieces) return std::nullopt;
    Bytes out;
    writeBody(*pieces, out);
    return out;
}

std::optional<Bytes> TreeMapSerializer::getTreeMap(const Value& list) const {
    auto pieces = check(list);
    if (!pieces) return std::nullopt;
    Bytes out = getTreeMapHeader();
    writeBody(*pieces, out);
    return out;
}

}  // namespace torvane
