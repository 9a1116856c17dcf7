#include "JavaEncodings.h"

#include <iconv.h>
#include <strings.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "Iso2022JpReading.h"
#include "ShiftJisEncoding.h"
#include "platform/Text.h"

namespace NORVO_LIB_NS {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

std::size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// This thread's innermost CheckedOutput.
thread_local CheckedOutput* current = nullptr;

}  // namespace

// Text to an encoding and back, each call from the converter's initial state back to it.
struct CheckedOutput::Converter {
    virtual ~Converter() = default;
    virtual bool encode(std::string_view text, std::string& bytes) = 0;
    virtual bool decode(std::string_view bytes, std::string& text) = 0;

    // True when `text` is written as bytes that read back as `text`; `bytes` holds them.
    bool carries(std::string_view text, std::string& bytes) {
        thread_local std::string back;
        return encode(text, bytes) && (text.empty() || !bytes.empty()) && decode(bytes, back) && back == text;
    }
};

namespace {

class IconvConverter final : public CheckedOutput::Converter {
public:
    explicit IconvConverter(const char* name)
        : to_(iconv_open(name, "UTF-8")), from_(iconv_open("UTF-8", name)), iso2022Jp_(isIso2022JpName(name)) {}
    ~IconvConverter() override {
        if (to_ != kNoConverter) iconv_close(to_);
        if (from_ != kNoConverter) iconv_close(from_);
    }
    bool ok() const { return to_ != kNoConverter && from_ != kNoConverter; }

    bool encode(std::string_view text, std::string& bytes) override { return run(to_, text, bytes); }
    bool decode(std::string_view bytes, std::string& text) override {
        // Read back as the signer reads it, which is not iconv's reading.
        if (iso2022Jp_) return decodeIso2022Jp(bytes, text).empty();
        return run(from_, bytes, text);
    }

private:
    // Converts all of `in`, then returns to the initial state.
    static bool run(iconv_t cd, std::string_view in, std::string& out) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.resize(in.size() * 4 + 16);
        char* ip = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        std::size_t done = 0;
        for (;;) {
            char* op = out.data() + done;
            std::size_t outLeft = out.size() - done;
            const std::size_t r = inLeft ? iconv(cd, &ip, &inLeft, &op, &outLeft) : iconv(cd, nullptr, nullptr, &op, &outLeft);
            const int error = r == static_cast<std::size_t>(-1) ? errno : 0;
            done = static_cast<std::size_t>(op - out.data());
            if (error == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            if (error) return false;
            if (inLeft == 0 && r != static_cast<std::size_t>(-1) && ip == in.data() + in.size()) {
                // The shift back to the initial state is written by the call without input.
                char* fp = out.data() + done;
                std::size_t fLeft = out.size() - done;
                if (iconv(cd, nullptr, nullptr, &fp, &fLeft) == static_cast<std::size_t>(-1)) return false;
                done = static_cast<std::size_t>(fp - out.data());
                break;
            }
        }
        out.resize(done);
        return true;
    }

    iconv_t to_;
    iconv_t from_;
    bool iso2022Jp_;
};

class IcuConverter final : public CheckedOutput::Converter {
public:
    explicit IcuConverter(const char* name) {
        UErrorCode status = U_ZERO_ERROR;
        cnv_ = ucnv_open(name, &status);
        if (U_FAILURE(status)) cnv_ = nullptr;
        if (!cnv_) return;
        status = U_ZERO_ERROR;
        ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status)) {
            ucnv_close(cnv_);
            cnv_ = nullptr;
        }
    }
    ~IcuConverter() override {
        if (cnv_) ucnv_close(cnv_);
    }
    bool ok() const { return cnv_ != nullptr; }

    bool encode(std::string_view text, std::string& bytes) override {
        std::u16string units;
        if (!toUtf16(text, units)) return false;
        UErrorCode status = U_ZERO_ERROR;
        bytes.resize(units.size() * 8 + 16);
        const int32_t n = ucnv_fromUChars(cnv_, bytes.data(), static_cast<int32_t>(bytes.size()), units.data(),
                                          static_cast<int32_t>(units.size()), &status);
        if (U_FAILURE(status) || n < 0) return false;
        bytes.resize(static_cast<std::size_t>(n));
        return true;
    }
    bool decode(std::string_view bytes, std::string& text) override {
        UErrorCode status = U_ZERO_ERROR;
        std::u16string units(bytes.size() * 2 + 16, u'\0');
        const int32_t n = ucnv_toUChars(cnv_, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                        static_cast<int32_t>(bytes.size()), &status);
        if (U_FAILURE(status) || n < 0) return false;
        units.resize(static_cast<std::size_t>(n));
        text.resize(units.size() * 3 + 1);
        int32_t length = 0;
        status = U_ZERO_ERROR;
        u_strToUTF8(text.data(), static_cast<int32_t>(text.size()), &length, units.data(),
                    static_cast<int32_t>(units.size()), &status);
        if (U_FAILURE(status)) return false;
        text.resize(static_cast<std::size_t>(length));
        return true;
    }

private:
    static bool toUtf16(std::string_view text, std::u16string& units) {
        units.resize(text.size() + 1);
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                      static_cast<int32_t>(text.size()), &status);
        if (U_FAILURE(status)) return false;
        units.resize(static_cast<std::size_t>(length));
        return true;
    }

    UConverter* cnv_ = nullptr;
};

// libxml2's output contract for `write(part)`, true when all of the UTF-8 `part` goes into
// `bytes` and reads back: the whole run at once where it fits, else one character at a time, up
// to the first that does not fit or does not read back (-2: libxml2 writes it as a reference).
template <typename Write>
int writeReadingBack(unsigned char* out, int* outlen, const unsigned char* in, int* inlen, const std::string& bytes,
                     Write&& write) {
    const std::size_t size = static_cast<std::size_t>(*inlen);
    const std::size_t room = static_cast<std::size_t>(*outlen);
    const std::string_view text(reinterpret_cast<const char*>(in), size);
    if (write(text) && bytes.size() <= room) {
        std::memcpy(out, bytes.data(), bytes.size());
        *outlen = static_cast<int>(bytes.size());
        return *outlen;
    }
    std::size_t done = 0, written = 0;
    int result = 0;
    while (done < size) {
        const std::size_t length = utf8Length(in[done]);
        if (done + length > size) break;
        if (!write(text.substr(done, length))) {
            result = -2;
            break;
        }
        if (written + bytes.size() > room) break;
        std::memcpy(out + written, bytes.data(), bytes.size());
        written += bytes.size();
        done += length;
    }
    *inlen = static_cast<int>(done);
    *outlen = static_cast<int>(written);
    return result < 0 ? result : *outlen;
}

// libxml2's output function of every CheckedOutput: converts through the innermost one of this
// thread, stopping with -2 before a character that does not read back.
int checkedOutput(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    if (!out || !outlen || !inlen || *outlen < 0 || *inlen < 0) return -2;
    if (!in) {
        *outlen = 0;
        *inlen = 0;
        return 0;
    }
    CheckedOutput::Converter* converter = current ? current->converter() : nullptr;
    if (!converter) return -2;
    thread_local std::string bytes;
    return writeReadingBack(out, outlen, in, inlen, bytes,
                            [&](std::string_view part) { return converter->carries(part, bytes); });
}

}  // namespace

CheckedOutput::CheckedOutput(const char* encoding) : previous_(current) {
    current = this;
    if (!encoding) {
        found_ = true;
        return;
    }
    name_ = encoding;
    found_handler_ = xmlFindCharEncodingHandler(encoding);
    if (!found_handler_) return;
    found_ = true;
    // libxml2's own and registered handlers convert through their functions; iconv's and ICU's
    // are replaced by checked converters of the same name.
    if (found_handler_->output) return;
    if (found_handler_->iconv_out) {
        auto iconv = std::make_unique<IconvConverter>(encoding);
        if (iconv->ok()) converter_ = std::move(iconv);
    } else if (found_handler_->uconv_out) {
        auto icu = std::make_unique<IcuConverter>(encoding);
        if (icu->ok()) converter_ = std::move(icu);
    }
    if (!converter_) {
        found_ = false;
        return;
    }
    checked_.name = name_.data();
    checked_.output = checkedOutput;
}

CheckedOutput::~CheckedOutput() {
    // A handler made for this lookup (iconv's, ICU's) is never handed on: it is freed here.
    if (found_handler_ && !found_handler_->output) xmlCharEncCloseFunc(found_handler_);
    current = previous_;
}

xmlCharEncodingHandlerPtr CheckedOutput::handler() {
    if (!found_) return nullptr;
    return converter_ ? &checked_ : found_handler_;
}

std::size_t CheckedOutput::firstUnwritable(const std::string& text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = std::min(utf8Length(static_cast<unsigned char>(text[at])), text.size() - at);
        bool written = true;
        if (converter_) {
            written = converter_->carries(std::string_view(text).substr(at, length), bytes);
        } else if (found_handler_ && found_handler_->output) {
            unsigned char out[64];
            int outlen = sizeof out, inlen = static_cast<int>(length);
            const int r =
                found_handler_->output(out, &outlen, reinterpret_cast<const unsigned char*>(text.data() + at), &inlen);
            written = r >= 0 && inlen == static_cast<int>(length);
        }
        if (!written) return at;
        at += length;
    }
    return std::string::npos;
}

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
    const std::vector<Override>& overrides = kReadings[n].overrides;
    out.clear();
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        char32_t c = codePointAt(text, at, length);
        for (const Override& o : overrides) {
            if (toJava && o.base == c) {
                if (!o.java) return false;
                c = o.java;
                break;
            }
            if (!toJava && o.java == c && o.java) {
                c = o.base;
                break;
            }
        }
        platform::text::appendUtf8(out, c);
    }
    return true;
}

// True when `bytes` read back, as Java reads them, as exactly the characters `text`.
bool readsBackAs(std::size_t n, std::string_view bytes, std::string_view text) {
    thread_local std::string back, java;
    back.resize(bytes.size() * 4 + 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    auto* begin = reinterpret_cast<unsigned char*>(back.data());
    unsigned char* out = begin;
    std::size_t outLeft = back.size();
    if (convert(descriptors(n).toUtf8, in, inLeft, out, outLeft) != 0 || inLeft != 0) return false;
    return mapped(n, std::string_view(back.data(), static_cast<std::size_t>(out - begin)), java, true) && java == text;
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
    thread_local std::string source, bytes;
    // Converts `part` of the text into `bytes`: true when all of it goes and reads back.
    auto write = [&](std::string_view part) {
        mapped(N, part, source, false);
        bytes.resize(source.size() * 4 + 8);
        const auto* ip = reinterpret_cast<const unsigned char*>(source.data());
        std::size_t inLeft = source.size();
        auto* begin = reinterpret_cast<unsigned char*>(bytes.data());
        unsigned char* op = begin;
        std::size_t outLeft = bytes.size();
        const bool all = convert(descriptors(N).fromUtf8, ip, inLeft, op, outLeft) == 0 && inLeft == 0;
        bytes.resize(static_cast<std::size_t>(op - begin));
        return all && (part.empty() || !bytes.empty()) && readsBackAs(N, bytes, part);
    };
    return writeReadingBack(out, outlen, in, inlen, bytes, write);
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

int convert(iconv_t cd, const unsigned char*& in, std::size_t& inLeft, unsigned char*& out, std::size_t& outLeft) {
    if (cd == kNoConverter) return EILSEQ;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(reinterpret_cast<const char*>(in));
    char* op = reinterpret_cast<char*>(out);
    const std::size_t r = iconv(cd, &ip, &inLeft, &op, &outLeft);
    const int error = r == static_cast<std::size_t>(-1) ? errno : 0;
    in = reinterpret_cast<const unsigned char*>(ip);
    out = reinterpret_cast<unsigned char*>(op);
    return error;
}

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
