#include "JavaEncodings.h"

#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "CharacterWriter.h"
#include "IconvStep.h"
#include "Iso2022JpReading.h"
#include "ShiftJisEncoding.h"
#include "ThreadEnd.h"
#include "platform/Text.h"

namespace NORVO_LIB_NS {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

std::size_t utf8Length(unsigned char lead) { return characterwriter::sequenceLength(lead); }

}  // namespace

namespace {

// A reading of some names as Java reads them: iconv's reading of `base`, with `overrides`.
struct Override {
    char32_t base;
    char32_t java;  // 0: no character
};
struct JavaReading {
    const char* base;
    std::vector<const char*> names;
    std::vector<Override> overrides;
};

const std::vector<JavaReading> kReadings = {
#include "JavaReadings.inc"
};
constexpr std::size_t kReadingCount = 8;

// What this thread's readings met since the last reset.
struct Faults {
    const char* invalid = nullptr;  // the name whose reading met a sequence Java reads as no character
    const char* inside = nullptr;   // the name whose reading ended inside a character
};
thread_local Faults faults;

// iconv descriptors are not shared between threads: each thread that converts has its own.
struct Descriptors {
    iconv_t toUtf8 = kNoConverter;
    iconv_t fromUtf8 = kNoConverter;
    Descriptors() = default;
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
    ~Descriptors() {
        if (!closesAtThreadEnd()) return;
        if (toUtf8 != kNoConverter) iconv_close(toUtf8);
        if (fromUtf8 != kNoConverter) iconv_close(fromUtf8);
    }
};

Descriptors& descriptors(std::size_t n) {
    thread_local Descriptors all[kReadingCount];
    Descriptors& d = all[n];
    if (d.toUtf8 == kNoConverter) d.toUtf8 = iconv_open("UTF-8", kReadings[n].base);
    if (d.fromUtf8 == kNoConverter) d.fromUtf8 = iconv_open(kReadings[n].base, "UTF-8");
    return d;
}

// The code point of the UTF-8 character at `at` (well-formed, as iconv and libxml2 give it).
char32_t codePointAt(std::string_view s, std::size_t at, std::size_t& length) {
    const unsigned char lead = static_cast<unsigned char>(s[at]);
    length = std::min(utf8Length(lead), s.size() - at);
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
    return c;
}

// `text` with each character of iconv's reading replaced by Java's (`toJava`), or Java's by the
// character iconv writes for it; false at a character Java reads from no bytes.
bool mapped(std::size_t n, std::string_view text, std::string& out, bool toJava) {
    // The characters of the BMP that stand in the overrides, on each side, per reading.
    using Marks = std::vector<std::array<std::bitset<0x10000>, 2>>;
    static const Marks marks = [] {
        Marks m(kReadings.size());
        for (std::size_t r = 0; r < kReadings.size(); ++r) {
            for (const Override& o : kReadings[r].overrides) {
                if (o.base < 0x10000) m[r][1].set(o.base);
                if (o.java && o.java < 0x10000) m[r][0].set(o.java);
            }
        }
        return m;
    }();
    const std::bitset<0x10000>& marked = marks[n][toJava ? 1 : 0];
    const std::vector<Override>& overrides = kReadings[n].overrides;
    out.clear();
    std::size_t copied = 0;  // what lies before is in `out`
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const char32_t c = codePointAt(text, at, length);
        if (c < 0x10000 && !marked[c]) continue;
        for (const Override& o : overrides) {
            if (toJava ? o.base != c : (o.java != c || !o.java)) continue;
            if (toJava && !o.java) return false;
            out.append(text, copied, at - copied);
            platform::text::appendUtf8(out, toJava ? o.java : o.base);
            copied = at + length;
            break;
        }
    }
    out.append(text, copied, std::string_view::npos);
    return true;
}

// True when `bytes` read back, as Java reads them, as exactly the characters `text`.
bool readsBackAs(std::size_t n, std::string_view bytes, std::string_view text) {
    thread_local std::string back, java;
    return convertAll(descriptors(n).toUtf8, bytes, back, 4) && mapped(n, back, java, true) && java == text;
}

template <std::size_t N>
int readAsJava(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    if (!out || !outlen || !inlen || *outlen < 0 || *inlen < 0) return -2;
    if (!in) {
        *outlen = 0;
        *inlen = 0;
        return 0;
    }
    // A character of iconv's reading grows by two bytes at most as Java's.
    thread_local std::string read;
    read.resize(static_cast<std::size_t>(*outlen) / 3 + 1);
    const unsigned char* ip = in;
    std::size_t inLeft = static_cast<std::size_t>(*inlen);
    auto* begin = reinterpret_cast<unsigned char*>(read.data());
    unsigned char* op = begin;
    std::size_t outLeft = read.size() - 1;
    const int error = convert(descriptors(N).toUtf8, ip, inLeft, op, outLeft);
    thread_local std::string java;
    const bool readable =
        mapped(N, std::string_view(read.data(), static_cast<std::size_t>(op - begin)), java, true) && error != EILSEQ;
    const char* name = kReadings[N].names.front();
    if (!readable || java.size() > static_cast<std::size_t>(*outlen)) {
        faults.invalid = name;
        *inlen = 0;
        *outlen = 0;
        return -2;
    }
    std::memcpy(out, java.data(), java.size());
    *inlen = static_cast<int>(ip - in);
    *outlen = static_cast<int>(java.size());
    // A character cut by the end of a piece is read with the next piece.
    faults.inside = error == EINVAL ? name : nullptr;
    return *outlen;
}

template <std::size_t N>
int writeAsJava(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    if (!out || !outlen || !inlen || *outlen < 0 || *inlen < 0) return -2;
    if (!in) {
        *outlen = 0;
        *inlen = 0;
        return 0;
    }
    thread_local std::string source;
    thread_local CharacterTable characters;
    // Converts `part` of the text into `bytes`: true when all of it goes and reads back.
    auto write = [&](std::string_view part, std::string& bytes) {
        mapped(N, part, source, false);
        return convertAll(descriptors(N).fromUtf8, source, bytes, 4) && (part.empty() || !bytes.empty()) &&
               readsBackAs(N, bytes, part);
    };
    return writeCharacters(out, outlen, in, inlen, characters, write);
}

template <std::size_t... I>
constexpr std::array<xmlCharEncodingInputFunc, sizeof...(I)> inputs(std::index_sequence<I...>) {
    return {readAsJava<I>...};
}
template <std::size_t... I>
constexpr std::array<xmlCharEncodingOutputFunc, sizeof...(I)> outputs(std::index_sequence<I...>) {
    return {writeAsJava<I>...};
}
constexpr auto kInputs = inputs(std::make_index_sequence<kReadingCount>());
constexpr auto kOutputs = outputs(std::make_index_sequence<kReadingCount>());

// Names taken as the name of a reading here.
struct JavaAlias {
    const char* alias;
    const char* name;
};
constexpr JavaAlias kAliases[] = {
#include "JavaAliases.inc"
};

// The name `name` (any case) stands for.
const char* aliasedName(const char* name) {
    if (!name) return name;
    for (const JavaAlias& a : kAliases) {
        if (::strcasecmp(name, a.alias) == 0) return a.name;
    }
    return name;
}

// The reading of `name` (any case, or an alias), or npos.
std::size_t readingIndex(const char* name) {
    if (!name) return std::string::npos;
    name = aliasedName(name);
    for (std::size_t n = 0; n < kReadings.size(); ++n) {
        for (const char* known : kReadings[n].names) {
            if (::strcasecmp(name, known) == 0) return n;
        }
    }
    return std::string::npos;
}

bool registerJavaReading(std::size_t n) {
    // Without iconv's base the handler reads nothing.
    if (descriptors(n).toUtf8 == kNoConverter || descriptors(n).fromUtf8 == kNoConverter) return false;
    bool all = true;
    for (const char* name : kReadings[n].names) {
        xmlCharEncodingHandlerPtr found = xmlFindCharEncodingHandler(name);
        if (found && found->input == kInputs[n]) continue;
        // A handler made for this lookup (iconv's, ICU's) is freed; a registered one is left alone.
        if (found) xmlCharEncCloseFunc(found);
        xmlNewCharEncodingHandler(name, kInputs[n], kOutputs[n]);
        found = xmlFindCharEncodingHandler(name);
        if (found && found->input == kInputs[n]) continue;
        if (found) xmlCharEncCloseFunc(found);
        all = false;
    }
    return all;
}

}  // namespace

void resetJavaReadingFaults() {
    resetShiftJisFaults();
    faults = Faults{};
}

std::string javaReadingFault() {
    if (shiftJisInvalidSeen()) return "Shift_JIS";
    if (faults.invalid) return faults.invalid;
    return "";
}

std::string javaReadingEndedInsideCharacter() {
    if (shiftJisEndedInsideCharacter()) return "Shift_JIS";
    if (faults.inside) return faults.inside;
    return "";
}

namespace {

struct JavaName {
    const char* name;
    bool readOtherwise;  // libxml2's own reading differs from Java's
};

constexpr JavaName kJavaNames[] = {
#include "JavaCharsetNames.inc"
};

std::string upperCase(const char* name) {
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

}  // namespace

bool registerJavaEncodings() {
    bool all = registerShiftJisHandler();
    static_assert(kReadingCount > 0);
    if (kReadings.size() != kReadingCount) return false;
    for (std::size_t n = 0; n < kReadingCount; ++n) all = registerJavaReading(n) && all;
    // Aliases take no handler's place: libxml2 has room for few.
    for (const JavaAlias& a : kAliases) {
        const char* known = xmlGetEncodingAlias(a.alias);
        if (!known || ::strcasecmp(known, a.name) != 0) xmlAddEncodingAlias(a.name, a.alias);
        xmlCharEncodingHandlerPtr found = xmlFindCharEncodingHandler(a.alias);
        const std::size_t n = readingIndex(a.name);
        if (!found || n == std::string::npos || found->input != kInputs[n]) all = false;
        if (found && !found->output) xmlCharEncCloseFunc(found);
    }
    return all;
}

bool hasJavaReading(const char* encoding) {
    return isShiftJisName(aliasedName(encoding)) || readingIndex(encoding) != std::string::npos;
}

std::string javaEncodingRefusal(const char* encoding) {
    if (!encoding) return "";
    const std::string upper = upperCase(encoding);
    const auto* end = std::end(kJavaNames);
    const auto* found = std::lower_bound(std::begin(kJavaNames), end, upper,
                                         [](const JavaName& n, const std::string& u) { return u.compare(n.name) > 0; });
    if (found == end || upper != found->name) return std::string("Java's XML parser cannot open the encoding ") + encoding;
    if (found->readOtherwise && !hasJavaReading(encoding) && !isIso2022JpName(encoding))
        return std::string("Java's XML parser reads the encoding ") + encoding + " otherwise than the signer";
    return "";
}

}  // namespace NORVO_LIB_NS
