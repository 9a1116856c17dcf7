#include "JavaEncodings.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "ShiftJisEncoding.h"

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
        : to_(iconv_open(name, "UTF-8")), from_(iconv_open("UTF-8", name)) {}
    ~IconvConverter() override {
        if (to_ != kNoConverter) iconv_close(to_);
        if (from_ != kNoConverter) iconv_close(from_);
    }
    bool ok() const { return to_ != kNoConverter && from_ != kNoConverter; }

    bool encode(std::string_view text, std::string& bytes) override { return run(to_, text, bytes); }
    bool decode(std::string_view bytes, std::string& text) override { return run(from_, bytes, text); }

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
    const std::size_t size = static_cast<std::size_t>(*inlen);
    const std::size_t room = static_cast<std::size_t>(*outlen);
    const std::string_view text(reinterpret_cast<const char*>(in), size);
    thread_local std::string bytes;
    // The whole run at once, where it reads back.
    if (converter->carries(text, bytes) && bytes.size() <= room) {
        std::memcpy(out, bytes.data(), bytes.size());
        *outlen = static_cast<int>(bytes.size());
        return *outlen;
    }
    // Else one character at a time, up to the first that does not read back.
    std::size_t done = 0, written = 0;
    int result = 0;
    while (done < size) {
        const std::size_t length = utf8Length(in[done]);
        if (done + length > size) break;
        if (!converter->carries(text.substr(done, length), bytes)) {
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
    // A handler made for this lookup (iconv's, ICU's) that was not handed on is freed here.
    if (found_handler_ && converter_) xmlCharEncCloseFunc(found_handler_);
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

bool registerJavaEncodings() { return registerShiftJisHandler(); }

std::string javaEncodingRefusal(const char*) { return ""; }

}  // namespace NORVO_LIB_NS
