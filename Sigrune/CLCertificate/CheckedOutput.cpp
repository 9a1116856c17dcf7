#include "CheckedOutput.h"

#include <iconv.h>
#include <libxml/xmlsave.h>
#include <strings.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "Iso2022JpReading.h"
#include "JavaEncodings.h"

namespace NORVO_LIB_NS {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// This thread's innermost CheckedOutput.
thread_local CheckedOutput* current = nullptr;

std::size_t utf8Length(unsigned char lead) { return characterwriter::sequenceLength(lead); }

// Runs all of `in` through `cd` into `out`, appending; false at a sequence it does not convert.
// With `flush`, the state returns to the initial one (a stateful encoding writes its shift back);
// without, a sequence cut at the end stays in `in`.
bool runIconv(iconv_t cd, std::string_view& in, std::string& out, bool flush) {
    char* ip = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    for (;;) {
        const std::size_t before = out.size();
        out.resize(before + inLeft * 4 + 16);
        char* op = out.data() + before;
        std::size_t outLeft = out.size() - before;
        const std::size_t r = inLeft ? iconv(cd, &ip, &inLeft, &op, &outLeft) : iconv(cd, nullptr, nullptr, &op, &outLeft);
        const int error = r == static_cast<std::size_t>(-1) ? errno : 0;
        out.resize(static_cast<std::size_t>(op - out.data()));
        if (error == E2BIG) continue;
        in = std::string_view(ip, inLeft);
        if (error == EINVAL && !flush) return true;
        if (error) return false;
        if (inLeft == 0 && (!flush || r != static_cast<std::size_t>(-1))) {
            if (!flush) return true;
            // The shift back to the initial state is written by the call without input.
            char shift[64];
            char* sp = shift;
            std::size_t shiftLeft = sizeof shift;
            if (iconv(cd, nullptr, nullptr, &sp, &shiftLeft) == static_cast<std::size_t>(-1)) return false;
            out.append(shift, sp);
            return true;
        }
    }
}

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

    bool encode(std::string_view text, std::string& bytes) override {
        return iso2022Jp_ ? run(to_, iso2022JpWritable(text), bytes) : run(to_, text, bytes);
    }
    bool decode(std::string_view bytes, std::string& text) override {
        // Read back as the signer reads it, which is not iconv's reading.
        if (iso2022Jp_) {
            text.clear();
            return Iso2022JpDecoder().decode(bytes, text, true);
        }
        return run(from_, bytes, text);
    }

private:
    // Converts all of `in` from the initial state, then returns to it.
    static bool run(iconv_t cd, std::string_view in, std::string& out) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.clear();
        return runIconv(cd, in, out, true);
    }

    iconv_t to_;
    iconv_t from_;
    bool iso2022Jp_;
};

UConverter* openIcu(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &status);
    if (U_FAILURE(status) || !cnv) return nullptr;
    status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        ucnv_close(cnv);
        return nullptr;
    }
    return cnv;
}

bool appendUtf8(const char16_t* units, std::size_t count, std::string& text) {
    const std::size_t before = text.size();
    text.resize(before + count * 3 + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(text.data() + before, static_cast<int32_t>(text.size() - before), &length, units,
                static_cast<int32_t>(count), &status);
    if (U_FAILURE(status)) return false;
    text.resize(before + static_cast<std::size_t>(length));
    return true;
}

class IcuConverter final : public CheckedOutput::Converter {
public:
    explicit IcuConverter(const char* name) : cnv_(openIcu(name)) {}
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
        text.clear();
        return appendUtf8(units.data(), static_cast<std::size_t>(n), text);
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

// A reading of bytes as text, piece by piece, its state kept from one piece to the next.
class Decoder {
public:
    virtual ~Decoder() = default;
    // Appends what `bytes` read as to `text`; false at bytes that do not read. With `last`, what
    // is cut at the end does not read.
    virtual bool decode(std::string_view bytes, std::string& text, bool last) = 0;
};

// Through a handler's input function (libxml2's own handlers and the registered ones).
class FunctionDecoder final : public Decoder {
public:
    explicit FunctionDecoder(xmlCharEncodingInputFunc input) : input_(input) {}
    bool decode(std::string_view bytes, std::string& text, bool last) override {
        std::string_view in = bytes;
        if (!pending_.empty()) {
            pending_.append(bytes);
            in = pending_;
        }
        while (!in.empty()) {
            const std::size_t before = text.size();
            const std::size_t chunk = std::min<std::size_t>(in.size(), 1 << 20);
            text.resize(before + chunk * 4 + 16);
            int outlen = static_cast<int>(text.size() - before);
            int inlen = static_cast<int>(chunk);
            const int r = input_(reinterpret_cast<unsigned char*>(text.data() + before), &outlen,
                                 reinterpret_cast<const unsigned char*>(in.data()), &inlen);
            if (r < 0 && r != -3) return false;
            text.resize(before + static_cast<std::size_t>(outlen));
            in.remove_prefix(static_cast<std::size_t>(inlen));
            if (inlen == 0) break;  // a character cut at the end waits for the next piece
        }
        std::string rest(in);
        pending_ = std::move(rest);
        return !last || pending_.empty();
    }

private:
    xmlCharEncodingInputFunc input_;
    std::string pending_;
};

class IconvDecoder final : public Decoder {
public:
    explicit IconvDecoder(const char* name) : cd_(iconv_open("UTF-8", name)) {}
    ~IconvDecoder() override {
        if (cd_ != kNoConverter) iconv_close(cd_);
    }
    bool ok() const { return cd_ != kNoConverter; }
    bool decode(std::string_view bytes, std::string& text, bool last) override {
        pending_.append(bytes);
        std::string_view in = pending_;
        // The last call also gives back what the converter held (a letter waiting for a mark).
        const bool read = runIconv(cd_, in, text, last) && (!last || in.empty());
        pending_.erase(0, pending_.size() - in.size());
        return read;
    }

private:
    iconv_t cd_;
    std::string pending_;
};

class IcuDecoder final : public Decoder {
public:
    explicit IcuDecoder(const char* name) : cnv_(openIcu(name)) {}
    ~IcuDecoder() override {
        if (cnv_) ucnv_close(cnv_);
    }
    bool ok() const { return cnv_ != nullptr; }
    bool decode(std::string_view bytes, std::string& text, bool last) override {
        const char* source = bytes.data();
        const char* sourceEnd = bytes.data() + bytes.size();
        UErrorCode status = U_ZERO_ERROR;
        do {
            char16_t units[4096];
            UChar* target = units;
            status = U_ZERO_ERROR;
            ucnv_toUnicode(cnv_, &target, units + std::size(units), &source, sourceEnd, nullptr, last, &status);
            if (!appendUtf8(units, static_cast<std::size_t>(target - units), text)) return false;
        } while (status == U_BUFFER_OVERFLOW_ERROR);
        return U_SUCCESS(status);
    }

private:
    UConverter* cnv_;
};

class Iso2022JpStreamDecoder final : public Decoder {
public:
    explicit Iso2022JpStreamDecoder(const std::string& name) : decoder_(name) {}
    bool decode(std::string_view bytes, std::string& text, bool last) override {
        return decoder_.decode(bytes, text, last);
    }

private:
    Iso2022JpDecoder decoder_;
};

// Where a character of libxml2's output stands, as far as a reference standing for it goes: the
// output is libxml2's own writing of a well-formed document.
class Places {
public:
    enum Kind { kReferenceReads, kInName, kInMarkup };

    void feed(std::string_view text) {
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            // Text changes nothing before markup or a reference.
            if (state_ == State::Text) {
                while (p < end && *p != '<' && *p != '&') ++p;
                if (p == end) break;
            }
            step(*p++);
        }
    }
    // What a reference written here would be.
    Kind kind() const {
        switch (state_) {
            case State::Text:
            case State::Value:
                return kReferenceReads;
            case State::SubsetValue:
                // An entity's value and an attribute's default read references; system and
                // public identifiers do not.
                return literalReads_ ? kReferenceReads : kInMarkup;
            case State::Subset:
            case State::SubsetOpen:
            case State::SubsetBang:
            case State::SubsetDeclaration:
            case State::SubsetEnd:
                // The subset's names are checked apart: it is written alone and read back.
                return kReferenceReads;
            case State::Open:
            case State::Tag:
            case State::Reference:
                return kInName;
            default:
                return kInMarkup;
        }
    }

private:
    enum class State {
        Text, Reference, Open, Bang, CommentOpen, Comment, Pi, CdataOpen, Cdata, Tag, Value,
        Doctype, DoctypeValue, Subset, SubsetOpen, SubsetBang, SubsetCommentOpen, SubsetComment, SubsetPi,
        SubsetDeclaration, SubsetValue, SubsetEnd,
    };

    void step(char c) {
        switch (state_) {
            case State::Text:
                if (c == '<') state_ = State::Open;
                else if (c == '&') state_ = State::Reference;
                break;
            case State::Reference:
                if (c == ';') state_ = State::Text;
                break;
            case State::Open:
                state_ = c == '!' ? State::Bang : c == '?' ? State::Pi : State::Tag;
                run_ = 0;
                break;
            case State::Bang:
                state_ = c == '-' ? State::CommentOpen : c == '[' ? State::CdataOpen : State::Doctype;
                break;
            case State::CommentOpen:
                state_ = State::Comment;  // the second '-'
                break;
            case State::Comment:
                if (c == '>' && run_ >= 2) state_ = State::Text;
                run_ = c == '-' ? run_ + 1 : 0;
                break;
            case State::Pi:
                if (c == '>' && run_) state_ = State::Text;
                run_ = c == '?';
                break;
            case State::CdataOpen:
                if (c == '[') state_ = State::Cdata;
                break;
            case State::Cdata:
                if (c == '>' && run_ >= 2) state_ = State::Text;
                run_ = c == ']' ? run_ + 1 : 0;
                break;
            case State::Tag:
                if (c == '"' || c == '\'') {
                    quote_ = c;
                    state_ = State::Value;
                } else if (c == '>') {
                    state_ = State::Text;
                }
                break;
            case State::Value:
                if (c == quote_) state_ = State::Tag;
                break;
            case State::Doctype:
                if (c == '"' || c == '\'') {
                    quote_ = c;
                    state_ = State::DoctypeValue;
                } else if (c == '[') {
                    state_ = State::Subset;
                } else if (c == '>') {
                    state_ = State::Text;
                }
                break;
            case State::DoctypeValue:
                if (c == quote_) state_ = State::Doctype;
                break;
            case State::Subset:
                if (c == '<') state_ = State::SubsetOpen;
                else if (c == ']') state_ = State::SubsetEnd;
                break;
            case State::SubsetOpen:
                state_ = c == '!' ? State::SubsetBang : c == '?' ? State::SubsetPi : State::SubsetDeclaration;
                run_ = 0;
                keyword_.clear();
                tokens_ = 0;
                inToken_ = false;
                percent_ = false;
                break;
            case State::SubsetBang:
                if (c == '-') {
                    state_ = State::SubsetCommentOpen;
                } else {
                    state_ = State::SubsetDeclaration;
                    declarationCharacter(c);
                }
                break;
            case State::SubsetCommentOpen:
                state_ = State::SubsetComment;
                break;
            case State::SubsetComment:
                if (c == '>' && run_ >= 2) state_ = State::Subset;
                run_ = c == '-' ? run_ + 1 : 0;
                break;
            case State::SubsetPi:
                if (c == '>' && run_) state_ = State::Subset;
                run_ = c == '?';
                break;
            case State::SubsetDeclaration:
                if (c == '"' || c == '\'') {
                    quote_ = c;
                    state_ = State::SubsetValue;
                    // <!ATTLIST e a TYPE "default">, <!ENTITY [%] name "value">
                    literalReads_ = keyword_ == "ATTLIST" || (keyword_ == "ENTITY" && tokens_ == (percent_ ? 3 : 2));
                } else if (c == '>') {
                    state_ = State::Subset;
                } else {
                    declarationCharacter(c);
                }
                break;
            case State::SubsetValue:
                if (c == quote_) state_ = State::SubsetDeclaration;
                break;
            case State::SubsetEnd:
                if (c == '>') state_ = State::Text;
                break;
        }
    }

    // Counts the words of a declaration in the subset, keeping the first.
    void declarationCharacter(char c) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            inToken_ = false;
            return;
        }
        if (!inToken_) {
            ++tokens_;
            inToken_ = true;
            if (tokens_ == 2 && c == '%') percent_ = true;
        }
        if (tokens_ == 1 && keyword_.size() < 16) keyword_ += c;
    }

    State state_ = State::Text;
    int run_ = 0;  // '-', '?' or ']' just before
    char quote_ = '"';
    std::string keyword_;  // of the subset's declaration: ENTITY, ATTLIST, ...
    int tokens_ = 0;
    bool inToken_ = false;
    bool percent_ = false;
    bool literalReads_ = false;
};

std::string codePointName(std::string_view text, std::size_t at) {
    int length = static_cast<int>(std::min<std::size_t>(4, text.size() - at));
    const int c = xmlGetUTF8Char(reinterpret_cast<const unsigned char*>(text.data() + at), &length);
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c < 0 ? 0xFFFD : c));
    return name;
}

}  // namespace

// Reads back what the output writes, as the signer reads the encoding, against the text libxml2
// gave it.
class CheckedOutput::ReadBack {
public:
    ReadBack(std::string name, std::unique_ptr<Decoder> decoder, bool byteOrderMark)
        : name_(std::move(name)), decoder_(std::move(decoder)), byteOrderMark_(byteOrderMark) {}

    // `text` was written as `bytes`; `refused`: the character after `text` is written by libxml2
    // as a reference, in the next call.
    void written(std::string_view text, std::string_view bytes, bool refused) {
        if (failed()) return;
        // The reference stands for one character: columns count it as one.
        if (afterRefusal_ && text.size() > 3 && text.substr(0, 2) == "&#" && text.back() == ';')
            references_.push_back({erased_ + expected_.size(), text.size()});
        afterRefusal_ = refused;
        places_.feed(text);
        // A reference stands where it reads as the character, or the file is refused (where
        // and why is found apart).
        if (refused && places_.kind() != Places::kReferenceReads) misplaced_ = true;
        if (!decoder_) return;
        expected_.append(text);
        read(bytes, false);
    }

    std::string finish() {
        if (!decoder_) return "";
        if (!failed()) read({}, true);
        if (!failed() && matched_ != expected_.size()) mismatch(matched_);
        return fault_;
    }

    bool misplaced() const { return misplaced_; }

private:
    struct Reference {
        std::size_t at;  // in the whole text
        std::size_t length;
    };

    bool failed() const { return !fault_.empty(); }

    void read(std::string_view bytes, bool last) {
        decoded_.clear();
        if (!decoder_->decode(bytes, decoded_, last)) {
            mismatch(matched_);
            return;
        }
        std::string_view got = decoded_;
        // The parser takes a byte-order mark at the start as no character.
        if (byteOrderMark_ && !started_ && got.substr(0, 3) == "\xEF\xBB\xBF") got.remove_prefix(3);
        if (!got.empty()) started_ = true;
        const std::string_view want = std::string_view(expected_).substr(matched_);
        const std::size_t n = std::min(got.size(), want.size());
        const std::size_t same = static_cast<std::size_t>(
            std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), want.begin()).first - got.begin());
        if (same < got.size()) {
            mismatch(matched_ + same);
            return;
        }
        count(matched_, matched_ + got.size(), line_, column_);
        matched_ += got.size();
        while (!references_.empty() && references_.front().at + references_.front().length <= erased_ + matched_)
            references_.pop_front();
        if (matched_ > (1 << 16) && matched_ * 2 > expected_.size()) {
            expected_.erase(0, matched_);
            erased_ += matched_;
            matched_ = 0;
        }
    }

    // Moves `line` and `column` over expected_[from, to).
    void count(std::size_t from, std::size_t to, std::size_t& line, std::size_t& column) const {
        std::size_t lastLine = std::string::npos;
        for (std::size_t i = from; i < to; ++i) {
            const unsigned char c = static_cast<unsigned char>(expected_[i]);
            if (c == '\n') {
                ++line;
                column = 1;
                lastLine = i;
            } else if ((c & 0xC0) != 0x80) {
                ++column;
            }
        }
        for (const Reference& r : references_) {
            if (r.at < erased_) continue;
            const std::size_t at = r.at - erased_;
            if (at >= to) break;
            if (at >= from && (lastLine == std::string::npos || at > lastLine)) column -= r.length - 1;
        }
    }

    void mismatch(std::size_t at) {
        while (at > matched_ && at < expected_.size() && (static_cast<unsigned char>(expected_[at]) & 0xC0) == 0x80) --at;
        if (at >= expected_.size()) {
            fault_ = "the signed document does not read back from " + name_;
            return;
        }
        std::size_t line = line_, column = column_;
        count(matched_, at, line, column);
        fault_ = "the character " + codePointName(expected_, at) + " at line " + std::to_string(line) + ", column " +
                 std::to_string(column) + " does not read back from " + name_;
    }

    std::string name_;
    std::unique_ptr<Decoder> decoder_;
    bool byteOrderMark_;
    bool started_ = false;
    std::string expected_;  // the text written, from the first character not yet read back
    std::size_t erased_ = 0;   // bytes of the text before expected_
    std::size_t matched_ = 0;  // bytes of expected_ read back
    std::size_t line_ = 1, column_ = 1;  // of expected_[matched_]
    std::deque<Reference> references_;
    Places places_;
    bool afterRefusal_ = false;
    bool misplaced_ = false;
    std::string decoded_;
    std::string fault_;
};

namespace {

// libxml2's output function of every CheckedOutput.
int checkedOutput(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    if (!out || !outlen || !inlen || *outlen < 0 || *inlen < 0 || !current) return -2;
    return current->write(out, outlen, in, inlen);
}

bool isUtf16Name(const char* name) {
    for (const char* known : {"UTF-16", "UTF-16LE", "UTF-16BE"}) {
        if (::strcasecmp(name, known) == 0) return true;
    }
    return false;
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
    // libxml2's UTF-8 writer writes every character as itself.
    if (found_handler_->name && ::strcasecmp(found_handler_->name, "UTF-8") == 0) return;
    std::unique_ptr<Decoder> decoder;
    if (hasJavaReading(encoding) && found_handler_->output) {
        // The registered readings (Shift_JIS, EUC-JP, Windows-31J and their kin) write each
        // character as bytes that were read back alone, and these encodings read a character's
        // bytes alone: no state passes on, nothing composes. Only where references stand is looked at.
    } else if (isIso2022JpName(encoding)) {
        decoder = std::make_unique<Iso2022JpStreamDecoder>(name_);
    } else if (found_handler_->output) {
        // libxml2's own and registered handlers write through their functions and read through
        // their own input functions.
        if (found_handler_->input) decoder = std::make_unique<FunctionDecoder>(found_handler_->input);
    } else if (found_handler_->iconv_out) {
        auto d = std::make_unique<IconvDecoder>(encoding);
        if (d->ok()) decoder = std::move(d);
    } else if (found_handler_->uconv_out) {
        auto d = std::make_unique<IcuDecoder>(encoding);
        if (d->ok()) decoder = std::move(d);
    }
    // iconv's and ICU's handlers are replaced by checked converters of the same name.
    if (!found_handler_->output) {
        if (found_handler_->iconv_out) {
            auto iconv = std::make_unique<IconvConverter>(encoding);
            if (iconv->ok()) converter_ = std::move(iconv);
        } else if (found_handler_->uconv_out) {
            auto icu = std::make_unique<IcuConverter>(encoding);
            if (icu->ok()) converter_ = std::move(icu);
        }
    }
    if ((!found_handler_->output && !converter_) || (!decoder && !hasJavaReading(encoding))) {
        found_ = false;
        return;
    }
    const bool utf16 = found_handler_->name && isUtf16Name(found_handler_->name);
    readBack_ = std::make_unique<ReadBack>(name_, std::move(decoder), utf16);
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
    return readBack_ ? &checked_ : found_handler_;
}

int CheckedOutput::write(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    const std::size_t given = in ? static_cast<std::size_t>(*inlen) : 0;
    int r = 0;
    if (converter_) {
        if (!in) {
            *outlen = 0;
            *inlen = 0;
            return 0;
        }
        r = writeCharacters(out, outlen, in, inlen, characters_,
                            [&](std::string_view part, std::string& bytes) { return converter_->carries(part, bytes); });
    } else {
        // libxml2's first call, without input, may write a byte-order mark.
        r = found_handler_->output(out, outlen, in, inlen);
    }
    if (r < 0 && r != -2) return r;
    const std::string_view text(reinterpret_cast<const char*>(in), in ? static_cast<std::size_t>(*inlen) : 0);
    std::string_view refused;
    if (r == -2 && text.size() < given) {
        const std::size_t length = std::min(utf8Length(in[text.size()]), given - text.size());
        refused = std::string_view(reinterpret_cast<const char*>(in) + text.size(), length);
    }
    readBack_->written(text, std::string_view(reinterpret_cast<const char*>(out), static_cast<std::size_t>(*outlen)),
                       !refused.empty());
    return r;
}

bool CheckedOutput::writes(std::string_view one) {
    const char32_t c = characterwriter::codePoint(reinterpret_cast<const unsigned char*>(one.data()), one.size());
    if (converter_) {
        auto run = [&](std::string_view part, std::string& bytes) { return converter_->carries(part, bytes); };
        return characterwriter::entry(characters_, c, one, run).state != CharacterBytes::kLacking;
    }
    if (!found_handler_ || !found_handler_->output) return true;
    // libxml2's own and the registered handlers stop before what they cannot write.
    auto run = [&](std::string_view part, std::string& bytes) {
        bytes.resize(part.size() * 8 + 16);
        int outlen = static_cast<int>(bytes.size()), inlen = static_cast<int>(part.size());
        const int r = found_handler_->output(reinterpret_cast<unsigned char*>(bytes.data()), &outlen,
                                             reinterpret_cast<const unsigned char*>(part.data()), &inlen);
        bytes.resize(r >= 0 ? static_cast<std::size_t>(outlen) : 0);
        return r >= 0 && inlen == static_cast<int>(part.size());
    };
    return characterwriter::entry(handlerCharacters_, c, one, run).state != CharacterBytes::kLacking;
}

std::size_t CheckedOutput::firstUnwritable(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = std::min(utf8Length(static_cast<unsigned char>(text[at])), text.size() - at);
        if (!writes(text.substr(at, length))) return at;
        at += length;
    }
    return std::string::npos;
}

namespace {

int appendTo(void* context, const char* data, int size) {
    if (size < 0) return -1;
    static_cast<std::string*>(context)->append(data, static_cast<std::size_t>(size));
    return size;
}

// The document as libxml2 writes it in UTF-8.
bool utf8Form(xmlDocPtr doc, std::string& text) {
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(appendTo, nullptr, &text, nullptr);
    return out && xmlSaveFormatFileTo(out, doc, "UTF-8", 0) >= 0;
}

}  // namespace

// Where libxml2 wrote a reference, one may stand for no character: in a name, a comment, a
// processing instruction or a CDATA section. The names are looked at first (the file would not
// read), each once; then the document's UTF-8 form says where the first of the others stands.
std::string CheckedOutput::misplacedReference(xmlDocPtr doc) {
    // Names are mostly shared (libxml2's dictionary): each is looked at about once.
    std::array<const xmlChar*, 1024> seen{};
    bool inMarkup = false;
    std::vector<xmlNodePtr> pending;
    for (xmlNodePtr n = doc->last; n; n = n->prev) pending.push_back(n);
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        std::string fault;
        auto name = [&](const xmlChar* text, const char* what) {
            if (!text || !fault.empty()) return;
            const xmlChar*& slot = seen[(reinterpret_cast<std::uintptr_t>(text) >> 3) % seen.size()];
            if (slot == text) return;
            slot = text;
            const std::string_view s(reinterpret_cast<const char*>(text));
            const std::size_t at = firstUnwritable(s);
            if (at != std::string::npos)
                fault = "the character " + codePointName(s, at) + " in " + what + " at line " +
                        std::to_string(xmlGetLineNo(n)) + " cannot be written in " + name_;
        };
        auto markup = [&](const xmlChar* text) {
            if (text && !inMarkup) inMarkup = firstUnwritable(reinterpret_cast<const char*>(text)) != std::string::npos;
        };
        switch (n->type) {
            case XML_ELEMENT_NODE:
                if (n->ns) name(n->ns->prefix, "the prefix of an element");
                name(n->name, "the name of an element");
                for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) name(ns->prefix, "a namespace prefix");
                for (xmlAttrPtr a = n->properties; a; a = a->next) {
                    if (a->ns) name(a->ns->prefix, "the prefix of an attribute");
                    name(a->name, "the name of an attribute");
                }
                for (xmlNodePtr c = n->last; c; c = c->prev) pending.push_back(c);
                break;
            case XML_ENTITY_REF_NODE:
                name(n->name, "the name of an entity reference");
                break;
            case XML_PI_NODE:
                name(n->name, "the target of a processing instruction");
                markup(n->content);
                break;
            case XML_COMMENT_NODE:
            case XML_CDATA_SECTION_NODE:
                markup(n->content);
                break;
            case XML_DTD_NODE:
                // Its identifiers, comments and processing instructions: looked for in the text.
                inMarkup = true;
                break;
            default:
                break;
        }
        if (!fault.empty()) return fault;
    }
    std::string text;
    if (inMarkup && utf8Form(doc, text)) {
        Places places;
        std::size_t line = 1, column = 1;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t length = std::min(utf8Length(static_cast<unsigned char>(text[at])), text.size() - at);
            const std::string_view one = std::string_view(text).substr(at, length);
            if (length > 1 && places.kind() == Places::kInMarkup && !writes(one))
                return "the character " + codePointName(text, at) + " at line " + std::to_string(line) + ", column " +
                       std::to_string(column) + " does not read back from " + name_;
            places.feed(one);
            if (one == "\n") {
                ++line;
                column = 1;
            } else {
                ++column;
            }
            at += length;
        }
    }
    return inMarkup ? "the signed document does not read back from " + name_ : "";
}

std::string CheckedOutput::readBackFault(xmlDocPtr doc) {
    if (!readBack_) return "";
    std::string fault = readBack_->finish();
    if (!fault.empty() || !readBack_->misplaced()) return fault;
    fault = misplacedReference(doc);
    return fault.empty() ? "the signed document does not read back from " + name_ : fault;
}

int appendTo(void* context, const char* data, int size) {
    if (size < 0) return -1;
    static_cast<std::string*>(context)->append(data, static_cast<std::size_t>(size));
    return size;
}

// An output buffer that hands `write` what is written, in the document's own encoding through
// `checked` (made for that encoding); nullptr when that encoding is unknown.
xmlOutputBufferPtr documentOutput(CheckedOutput& checked, xmlOutputWriteCallback write, xmlOutputCloseCallback close,
                                  void* context) {
    if (!checked.found()) return nullptr;
    return xmlOutputBufferCreateIO(write, close, context, checked.handler());
}

}  // namespace NORVO_LIB_NS
