// Base64 of the attachment library against coreutils base64, both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>
#include <random>
#include <string>

#include "CLCBase64Data.h"
#include "Process.h"
#include "TempDir.h"

namespace {

using pictrel::CLCBase64Data;
using testsupport::TempDir;

// Seeding the engine with the size makes every size's bytes fixed from run to run, so a failing
// case can be rerun as is; only the low 8 bits of each 32-bit draw are kept.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 engine(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(engine() & 0xFF);
    return s;
}

// On success the library's buffer must hold one byte past the reported length and that byte must
// be NUL. The buffer is released with std::free on both paths, and free of a null pointer does
// nothing.
std::string encode(const std::string& bytes, int* code = nullptr) {
    unsigned char* text = nullptr;
    std::size_t length = 0;
    int rc = CLCBase64Data::base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &text,
                                         &length);
    if (code) *code = rc;
    // A refused input comes back as an empty string, the same as an empty text, so callers that
    // must tell the two apart pass code.
    std::string out = rc == 0 ? std::string(reinterpret_cast<char*>(text), length) : std::string();
    if (rc == 0) {
        EXPECT_EQ(text[length], 0) << "not NUL-terminated";
    }
    std::free(text);
    return out;
}

// The decoded bytes, or nullopt with the code.
std::optional<std::string> decode(const std::string& text, int* code = nullptr) {
    unsigned char* bytes = nullptr;
    std::size_t length = 0;
    int rc = CLCBase64Data::base64Decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &bytes,
                                         &length);
    if (code) *code = rc;
    if (rc != 0) return std::nullopt;
    // The copy is built from the length rather than read up to a NUL, so zero bytes inside the
    // decoded data survive.
    std::string out(reinterpret_cast<char*>(bytes), length);
    std::free(bytes);
    return out;
}

// The library ends every line with CR LF while coreutils writes LF alone, so CRs are dropped
// before the two texts are compared.
std::string withoutCr(std::string s) {
    std::erase(s, '\r');
    return s;
}

// The input goes to base64 on standard input. A non-zero exit is recorded as a failure, but the
// output is still returned so the comparison that follows also reports.
std::string coreutils(const std::vector<std::string>& args, const std::string& input) {
    testsupport::RunOptions options;
    options.input = input;
    std::vector<std::string> argv{"base64"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testsupport::run(argv, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Every line holds 64 characters but the last, and every line ends in CR LF.
void expectLines(const std::string& text) {
    // A line counts as not the last when more text follows its CR LF (end + 2 < size). Such a line
    // must hold exactly 64 characters, and the last one may hold fewer. For 49 bytes the text is
    // 64 characters, CR LF, 4 characters and CR LF. An empty text passes with no lines.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        // Even the last line must end in CR LF, so a text that stops after its final characters
        // fails here.
        ASSERT_NE(end, std::string::npos) << "a line without CR LF";
        if (end + 2 < text.size()) {
            ASSERT_EQ(end - pos, 64u);
        }
        ASSERT_LE(end - pos, 64u);
        pos = end + 2;
    }
}

TEST(PictrelBase64, BothWaysAgainstCoreutils) {
    // The sizes 1, 2 and 3 give two, one and no padding characters. 47 to 50 sit around one full
    // line of 48 bytes (64 characters), and 95 to 97 around two lines.
    for (std::size_t n : {1u, 2u, 3u, 47u, 48u, 49u, 50u, 95u, 96u, 97u, 1000u, 65537u}) {
        SCOPED_TRACE(n);
        std::string bytes = randomBytes(n, static_cast<unsigned>(n));
        std::string ours = encode(bytes);
        EXPECT_EQ(withoutCr(ours), coreutils({"-w", "64"}, bytes));
        expectLines(ours);
        // The computed size must equal the real length, CR LF included.
        EXPECT_EQ(static_cast<int64_t>(ours.size()), CLCBase64Data::calcBase64EncodeSize(static_cast<int64_t>(n)));
        EXPECT_EQ(decode(ours), bytes);
        // coreutils' own text, LF only, decodes to the same bytes.
        EXPECT_EQ(decode(coreutils({"-w", "76"}, bytes)), bytes);
    }
}

TEST(PictrelBase64, HundredMegabytes) {
    TempDir dir;
    std::string bytes = randomBytes(100u * 1000 * 1000, 7);
    std::string ours = encode(bytes);
    ASSERT_FALSE(ours.empty());
    testsupport::writeFile(dir.file("data"), bytes);
    // The shell runs base64 on the data file and compares its LF text with the library's text
    // stripped of CR. The exit code is zero only when both the encoding and cmp succeed, because
    // of the &&.
    testsupport::writeFile(dir.file("ours.b64"), ours);
    // coreutils reads the files itself; its output is compared after removing CR.
    auto enc = testsupport::run({"sh", "-c", "base64 -w 64 \"$1\" > \"$1.lf\" && tr -d '\\r' < \"$2\" | cmp - \"$1.lf\"",
                                 "sh", dir.file("data"), dir.file("ours.b64")});
    EXPECT_EQ(enc.exitCode, 0) << enc.err << enc.out;
    // The -i option makes coreutils skip the CRs of the library's text. The pipeline's status is
    // cmp's.
    auto dec = testsupport::run({"sh", "-c", "base64 -d -i \"$1\" | cmp - \"$2\"", "sh", dir.file("ours.b64"),
                                 dir.file("data")});
    EXPECT_EQ(dec.exitCode, 0) << dec.err << dec.out;
    auto back = decode(ours);
    ASSERT_TRUE(back.has_value());
    // EXPECT_TRUE on the comparison keeps a failure from printing both 100 MB strings, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(*back == bytes);
}

// Whitespace, punctuation and the bytes of a multibyte UTF-8 character are all skipped. A text
// made only of skipped characters ("\r\n") decodes to no bytes and succeeds, unlike the empty text
// that RefusedTexts sees refused with kNoInput.
TEST(PictrelBase64, DecodeSkipsCharactersOutsideTheAlphabet) {
    struct Row {
        std::string text;
        std::string bytes;
    };
    const Row rows[] = {
        {"QUJD", "ABC"},
        {"QUJD\r\nREVG\r\n", "ABCDEF"},
        {"Q U\tJ\nD", "ABC"},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUI=\r\n", "AB"},
        {"*Q!U@J#D$", "ABC"},
        {"QU\xe3\x81\x82JD", "ABC"},  // a character beyond ASCII is skipped too
        {"\r\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(decode(row.text), row.bytes);
        // coreutils skips the same characters.
        EXPECT_EQ(coreutils({"-d", "-i"}, row.text), row.bytes);
    }
}

// Taken together, the rows show that the alphabet characters must form whole groups of four, that
// at most two '=' may close the last group, and that nothing may follow the padding.
TEST(PictrelBase64, RefusedTexts) {
    struct Row {
        std::string text;
        int code;
    };
    const Row rows[] = {
        {"", CLCBase64Data::kNoInput},
        {"QUJ", CLCBase64Data::kNotConverted},    // not a whole group
        {"Q", CLCBase64Data::kNotConverted},
        {"Q===", CLCBase64Data::kNotConverted},   // too much padding
        {"QQ=", CLCBase64Data::kNotConverted},    // padding cut short
        {"QQ==QUJD", CLCBase64Data::kNotConverted},  // data after the padding
        {"QUJD=", CLCBase64Data::kNotConverted},
        {"QUI==", CLCBase64Data::kNotConverted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Starting from -1 shows that decode really stored a code.
        int code = -1;
        EXPECT_FALSE(decode(row.text, &code).has_value());
        EXPECT_EQ(code, row.code);
    }
    int code = -1;
    // Encoding nothing is refused with the same kNoInput code as decoding nothing, and the helper
    // then yields "".
    EXPECT_EQ(encode("", &code), "");
    EXPECT_EQ(code, CLCBase64Data::kNoInput);
}

// Decoded in two pieces split anywhere, a text gives what it gives whole (or is refused alike);
// encoded in pieces of whole lines, bytes give the whole text.
TEST(PictrelBase64, PiecesAsTheWhole) {
    const std::string bytes = randomBytes(200, 3);
    // The 100-byte and 101-byte prefixes end in "==" and "=", so the padding can land in either
    // piece. The handwritten texts include refused ones, so refusal must not depend on where the
    // cut falls either.
    const std::string texts[] = {encode(bytes), encode(bytes.substr(0, 100)), encode(bytes.substr(0, 101)),
                                 "Q U\tJ\nD", "QQ==\r\n", "QUI=", "QUJ", "QQ==QUJD", "QUI==", "*Q!U@J#D$"};
    for (const std::string& text : texts) {
        const auto whole = decode(text);
        // Cuts run from 0 to the full size inclusive, so an empty first piece and an empty second
        // piece are both tried.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            SCOPED_TRACE(text + " cut at " + std::to_string(cut));
            CLCBase64Data::Decoder decoder;
            // The output is sized from the capacity for the whole text plus four spare bytes. The
            // three calls write one after another at offsets 0, a and a + b.
            std::string out(CLCBase64Data::Decoder::capacity(text.size()) + 4, '\0');
            auto* o = reinterpret_cast<unsigned char*>(out.data());
            const auto* t = reinterpret_cast<const unsigned char*>(text.data());
            std::size_t a = 0, b = 0, c = 0;
            // The calls short-circuit: once a piece is refused, the later calls are skipped. For
            // "QQ==QUJD" cut at 4, the first piece alone is valid, so the second update or finish
            // must still refuse.
            bool ok = decoder.update(t, cut, o, &a) && decoder.update(t + cut, text.size() - cut, o + a, &b) &&
                      decoder.finish(o + a + b, &c);
            ASSERT_EQ(ok, whole.has_value());
            if (ok) {
                EXPECT_EQ(out.substr(0, a + b + c), *whole);
            }
        }
    }
    const std::size_t line = CLCBase64Data::kLineBytes;
    // Every piece is a whole multiple of kLineBytes, so each call but the last ends on a line
    // boundary. Only the last piece may be shorter, and the joined output must equal the one-shot
    // encoding.
    for (std::size_t piece : {line, 2 * line, 3 * line}) {
        std::string text(static_cast<std::size_t>(CLCBase64Data::calcBase64EncodeSize(bytes.size())), '\0');
        std::size_t n = 0;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            // encodeLines returns the number of characters it wrote, which moves the write
            // position for the next piece.
            n += CLCBase64Data::encodeLines(reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                                            std::min(piece, bytes.size() - at),
                                            reinterpret_cast<unsigned char*>(text.data()) + n);
        }
        EXPECT_EQ(text.substr(0, n), encode(bytes)) << piece;
    }
}

// 100 bytes make 34 groups, or 136 characters, which fill lines of 64, 64 and 8. Adding three CR
// LF pairs gives 142. 96 bytes make 128 characters on two lines, so 132. A negative size gives 0,
// and so does INT64_MAX, whose result cannot fit in int64_t.
TEST(PictrelBase64, ComputedSize) {
    struct Row {
        int64_t n, size;
    };
    // 4 characters per started 3 bytes, plus CR LF for every started line of 64 characters.
    const Row rows[] = {{0, 0}, {-5, 0}, {1, 6}, {3, 6}, {48, 66}, {49, 72}, {100, 142}, {96, 132},
                        {INT64_MAX, 0}};
    for (const auto& row : rows) EXPECT_EQ(CLCBase64Data::calcBase64EncodeSize(row.n), row.size) << row.n;
}

}  // namespace
