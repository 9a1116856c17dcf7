// The signer's encodings against Java's XML parser: the handlers that read as Java reads, every
// byte sequence, and the names Java opens.
#include <gtest/gtest.h>
#include <libxml/encoding.h>
#include <libxml/chvalid.h>
#include <libxml/parser.h>
#include <libxml/xmlstring.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "CLCSignature.h"
#include "CheckedOutput.h"
#include "EncodingTestSupport.h"
#include "Iso2022JpReading.h"
#include "JavaEncodings.h"
#include "Process.h"
#include "TempDir.h"

namespace {

// Lets XmlCharsetTable read its parser's own map of names.
constexpr const char* kOpenParser = "--add-opens=java.xml/com.sun.org.apache.xerces.internal.util=ALL-UNNAMED";

struct JavaReading {
    bool opens = false;
    std::map<std::string, char32_t> table;  // byte sequence -> the one character read
};

// Java's XML parser on each query (XmlCharsetTable.java), in one run.
std::map<std::string, JavaReading> javaReadings(const std::vector<std::string>& queries) {
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(170);
    for (const std::string& s : queries) options.input += s + "\n";
    const auto r = testsupport::run(
        {JAVA_PROGRAM, "-XX:+UseSerialGC", kOpenParser, "-cp", CHARSET_TABLE_JAR, "XmlCharsetTable", "-"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, JavaReading> readings;
    JavaReading* current = nullptr;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("= ", 0) == 0) {
            current = &readings[line.substr(2)];
        } else if (current && line == "OPENS") {
            current->opens = true;
        } else if (current && line.rfind("REFUSED", 0) != 0) {
            const std::size_t space = line.find(' ');
            std::string bytes;
            for (std::size_t i = 0; i + 1 < space; i += 2)
                bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
            current->table[bytes] = static_cast<char32_t>(std::stoul(line.substr(space + 1), nullptr, 16));
        }
    }
    return readings;
}

using sigrune_test::hex;
using sigrune_test::utf8;

std::string upperCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// One call of a handler's conversion over all of `in`; false when it does not take all of it.
bool convert(int (*function)(unsigned char*, int*, const unsigned char*, int*), const std::string& in,
             std::string& out) {
    std::vector<unsigned char> buffer(in.size() * 4 + 16);
    std::vector<unsigned char> input(in.begin(), in.end());
    int outlen = static_cast<int>(buffer.size()), inlen = static_cast<int>(in.size());
    const int result = function(buffer.data(), &outlen, input.data(), &inlen);
    out.assign(buffer.begin(), buffer.begin() + outlen);
    return result >= 0 && inlen == static_cast<int>(in.size());
}

xmlCharEncodingHandlerPtr registeredHandler(const char* name) {
    xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(name);
    return h && h->input && h->output ? h : nullptr;
}

// The names read as Java reads them, each group under one handler; the prefixes of sequences
// of three bytes.
const struct Group {
    std::vector<const char*> names;
    std::vector<std::string> prefixes = {""};
} kGroups[] = {
    {{"CP932", "cp932", "IBM-932", "IBM932", "x-IBM942C"}},
    {{"IBM-942", "x-IBM942"}},
    {{"EUC-JP", "eucJP", "csEUCPkdFmtJapanese", "x-euc-jp", "eucjis", "Extended_UNIX_Code_Packed_Format_for_Japanese"},
     {"", "8F"}},
    {{"IBM-943", "IBM943"}},
    {{"IBM-943C", "cp943c"}},
    {{"windows-932"}},
    {{"x-sjis"}},
    {{"MS932", "Windows-31J", "csWindows31J"}},
};

void quiet(void*, const char*, ...) {}

class JavaEncodings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xmlInitParser();
        // The documents that do not read are many: their errors are not shown.
        xmlSetGenericErrorFunc(nullptr, quiet);
        ASSERT_TRUE(sigrune::registerJavaEncodings());
    }
};

// Every sequence the handler reads is read as Java reads it; a sequence Java reads as no
// character is refused. The handler may refuse a sequence Java reads (where iconv has none).
TEST_F(JavaEncodings, HandlersReadEveryByteSequenceAsJavaAndWriteWhatReadsBack) {
    std::vector<std::string> queries;
    for (const Group& g : kGroups) {
        for (const std::string& p : g.prefixes) queries.push_back(std::string(g.names.front()) + "/" + p);
    }
    const auto java = javaReadings(queries);
    for (const Group& g : kGroups) {
        SCOPED_TRACE(g.names.front());
        xmlCharEncodingHandlerPtr handler = registeredHandler(g.names.front());
        ASSERT_NE(handler, nullptr);
        for (const char* name : g.names) {
            xmlCharEncodingHandlerPtr other = registeredHandler(name);
            EXPECT_TRUE(other && other->input == handler->input && other->output == handler->output) << name;
            EXPECT_EQ(sigrune::javaEncodingRefusal(name), "") << name;
        }
        for (const std::string& prefix : g.prefixes) {
            const JavaReading& reading = java.at(std::string(g.names.front()) + "/" + prefix);
            ASSERT_TRUE(reading.opens);
            std::string bytesOfPrefix;
            for (std::size_t i = 0; i + 1 < prefix.size(); i += 2)
                bytesOfPrefix += static_cast<char>(std::stoi(prefix.substr(i, 2), nullptr, 16));
            std::vector<std::string> wrong;
            // Characters the XML parsers treat alike whatever the encoding: not compared.
            auto markup = [](const std::string& text) {
                return text.size() == 1 && (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == '<' || text[0] == '&');
            };
            auto check = [&](const std::string& bytes) {
                sigrune::resetJavaReadingFaults();
                std::string text;
                const bool read = convert(handler->input, bytes, text) && sigrune::javaReadingFault().empty() &&
                                  sigrune::javaReadingEndedInsideCharacter().empty();
                const auto it = reading.table.find(bytes);
                if (read && !text.empty() && !markup(text) && (it == reading.table.end() || utf8(it->second) != text))
                    wrong.push_back(hex(bytes) + " read as " + hex(text));
                return it != reading.table.end() || (read && !text.empty());
            };
            for (int first = 0; first < 256; ++first) {
                const std::string one = bytesOfPrefix + static_cast<char>(first);
                if (check(one)) continue;
                for (int second = 0; second < 256; ++second) check(one + static_cast<char>(second));
            }
            EXPECT_TRUE(wrong.empty()) << prefix << ": " << wrong.size() << " sequences, the first: " << wrong.front();
        }
        // Each character Java reads is written as bytes Java reads as it, or not at all (libxml2
        // then writes a character reference).
        std::map<std::string, char32_t> all;
        for (const std::string& prefix : g.prefixes) {
            const auto& table = java.at(std::string(g.names.front()) + "/" + prefix).table;
            all.insert(table.begin(), table.end());
        }
        std::vector<std::string> miswritten;
        for (const auto& [bytes, character] : all) {
            std::string written;
            if (!convert(handler->output, utf8(character), written)) continue;
            const auto it = all.find(written);
            if (it == all.end() || it->second != character)
                miswritten.push_back(hex(utf8(character)) + " written as " + hex(written));
        }
        EXPECT_TRUE(miswritten.empty()) << miswritten.size() << " characters, the first: " << miswritten.front();
    }
}

// ISO-2022-JP, decoded whole: every sequence after each designation (and in the initial state)
// that it reads is read as Java reads it; it refuses the others, and those Java reads but iconv
// does not (SO, SI, ESC ( I). The names libxml2 opens for it are taken, Java's others refused.
TEST_F(JavaEncodings, Iso2022JpReadsEveryByteSequenceAsJava) {
    const std::vector<std::string> prefixes = {"", "1B2842", "1B284A", "1B2442", "1B2440"};
    std::vector<std::string> queries;
    for (const std::string& p : prefixes) queries.push_back("ISO-2022-JP/" + p);
    const auto java = javaReadings(queries);
    std::size_t read = 0;
    for (const std::string& prefix : prefixes) {
        SCOPED_TRACE(prefix);
        const JavaReading& reading = java.at("ISO-2022-JP/" + prefix);
        ASSERT_TRUE(reading.opens);
        ASSERT_FALSE(reading.table.empty());
        std::string bytesOfPrefix;
        for (std::size_t i = 0; i + 1 < prefix.size(); i += 2)
            bytesOfPrefix += static_cast<char>(std::stoi(prefix.substr(i, 2), nullptr, 16));
        // As the table's documents end: back to ASCII after an escape.
        const std::string suffix = prefix.empty() ? "" : "\x1b(B";
        std::vector<std::string> wrong;
        auto check = [&](const std::string& sequence) {
            std::string text;
            const bool decoded = sigrune::decodeIso2022Jp(bytesOfPrefix + sequence + suffix, text).empty();
            const auto it = reading.table.find(bytesOfPrefix + sequence);
            const bool markup = text.size() == 1 && (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == '<' || text[0] == '&');
            if (decoded && !text.empty() && !markup) {
                ++read;
                if (it == reading.table.end() || utf8(it->second) != text)
                    wrong.push_back(hex(bytesOfPrefix + sequence) + " read as " + hex(text));
            }
            return it != reading.table.end() || (decoded && !text.empty());
        };
        for (int first = 0; first < 256; ++first) {
            const std::string one(1, static_cast<char>(first));
            if (check(one)) continue;
            for (int second = 0; second < 256; ++second) check(one + static_cast<char>(second));
        }
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " sequences, the first: " << wrong.front();
    }
    // JIS X 0208 and both single-byte sets are read, not refused wholesale.
    EXPECT_GT(read, 6000u);
    for (const char* name : {"ISO-2022-JP", "iso-2022-jp", "ISO2022JP", "csISO2022JP"})
        EXPECT_EQ(sigrune::javaEncodingRefusal(name), "") << name;
    for (const char* name : {"ISO-2022-JP-2", "csISO2022JP2", "x-windows-iso2022jp"})
        EXPECT_EQ(sigrune::javaEncodingRefusal(name),
                  std::string("Java's XML parser reads the encoding ") + name + " otherwise than the signer");
}

// Each thread converts with descriptors of its own and sees its own faults.
TEST_F(JavaEncodings, HandlersConvertOnSeveralThreadsAtOnce) {
    xmlCharEncodingHandlerPtr handler = registeredHandler("EUC-JP");
    ASSERT_NE(handler, nullptr);
    const std::string bytes = "a\xa1\xbd\x8f\xb0\xa1\x8e\xb1\xa4\xa2~\\";
    std::string text;
    ASSERT_TRUE(convert(handler->input, bytes, text));
    ASSERT_EQ(text, "a\xe2\x80\x94\xe4\xb8\x82\xef\xbd\xb1\xe3\x81\x82~\\");
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                std::string read, written;
                sigrune::resetJavaReadingFaults();
                // Every other thread meets a C1 byte, which only it sees.
                if (t % 2 == 1 && (convert(handler->input, "\x85", read) || sigrune::javaReadingFault() != "EUC-JP"))
                    ++failures[t];
                if (!convert(handler->input, bytes, read) || read != text) ++failures[t];
                if (!convert(handler->output, text, written) || written != bytes) ++failures[t];
                if (t % 2 == 0 && !sigrune::javaReadingFault().empty()) ++failures[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// The names libxml2 opens, through its own handlers, iconv or ICU, among those iconv, ICU and
// Java (its charsets, their aliases and its XML parser's own names) know; one of each spelling
// that differs only in case, which both read alike.
std::vector<std::string> libxml2Names() {
    std::set<std::string> candidates = {"UTF-8",      "UTF8",       "UTF-16",     "UTF16",     "UTF-16LE",
                                        "UTF-16BE",   "ISO-8859-1", "ISO-LATIN-1", "ASCII",     "US-ASCII",
                                        "HTML",       "UCS-2",      "UCS-4",       "UCS4",      "ISO-10646-UCS-2"};
    const auto iconv = testsupport::run({"iconv", "-l"});
    EXPECT_EQ(iconv.exitCode, 0);
    std::string name;
    for (char c : iconv.out + "\n") {
        if (c == ',' || c == '\n' || c == ' ') {
            while (!name.empty() && name.back() == '/') name.pop_back();
            if (!name.empty()) candidates.insert(name);
            name.clear();
        } else {
            name += c;
        }
    }
    for (int32_t i = 0; i < ucnv_countAvailable(); ++i) {
        UErrorCode status = U_ZERO_ERROR;
        const char* converter = ucnv_getAvailableName(i);
        const uint16_t aliases = ucnv_countAliases(converter, &status);
        for (uint16_t a = 0; a < aliases && U_SUCCESS(status); ++a) {
            const char* alias = ucnv_getAlias(converter, a, &status);
            if (alias && U_SUCCESS(status)) candidates.insert(alias);
        }
    }
    const auto java = testsupport::run({JAVA_PROGRAM, "-XX:+UseSerialGC", kOpenParser, "-cp", CHARSET_TABLE_JAR,
                                        "XmlCharsetTable", "--names"});
    EXPECT_EQ(java.exitCode, 0) << java.err;
    std::istringstream lines(java.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) candidates.insert(line);
    }
    std::set<std::string> upper;
    std::vector<std::string> names;
    for (const std::string& c : candidates) {
        if (c.find_first_of("/\"\n\t,") != std::string::npos || !upper.insert(upperCase(c)).second) continue;
        if (xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(c.c_str())) {
            xmlCharEncCloseFunc(h);
            names.push_back(c);
        }
    }
    return names;
}

// How the signer's reading takes a byte sequence alone, through libxml2's handler of the name:
// Incomplete when it reads nothing of it yet; Split when it reads characters and then waits.
enum class Decoded { Invalid, Incomplete, Split, Nothing, Characters };

class SignerDecoder {
public:
    explicit SignerDecoder(const std::string& name) : handler_(xmlFindCharEncodingHandler(name.c_str())) {
        if (handler_ && handler_->uconv_in) {
            UErrorCode status = U_ZERO_ERROR;
            ucnv_setToUCallBack(handler_->uconv_in->uconv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        }
    }
    ~SignerDecoder() {
        if (handler_) xmlCharEncCloseFunc(handler_);
    }
    SignerDecoder(const SignerDecoder&) = delete;
    SignerDecoder& operator=(const SignerDecoder&) = delete;
    bool found() const { return handler_ && (handler_->input || handler_->iconv_in || handler_->uconv_in); }

    // `text`: the UTF-8 of the characters read.
    Decoded decode(const unsigned char* bytes, std::size_t size, std::string& text) {
        unsigned char out[64];
        text.clear();
        if (handler_->input) {
            sigrune::resetJavaReadingFaults();
            int outlen = sizeof out, inlen = static_cast<int>(size);
            const int r = handler_->input(out, &outlen, bytes, &inlen);
            if (r < 0 || !sigrune::javaReadingFault().empty()) return Decoded::Invalid;
            if (inlen < static_cast<int>(size)) return outlen > 0 ? Decoded::Split : Decoded::Incomplete;
            text.assign(reinterpret_cast<const char*>(out), static_cast<std::size_t>(outlen));
            return outlen > 0 ? Decoded::Characters : Decoded::Nothing;
        }
        if (handler_->iconv_in) {
            iconv_t cd = handler_->iconv_in;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
            char* op = reinterpret_cast<char*>(out);
            std::size_t inLeft = size, outLeft = sizeof out;
            if (iconv(cd, &in, &inLeft, &op, &outLeft) == static_cast<std::size_t>(-1)) {
                if (errno != EINVAL) return Decoded::Invalid;
                return outLeft < sizeof out ? Decoded::Split : Decoded::Incomplete;
            }
            // A character held back (to compose it with the next) comes out here.
            if (iconv(cd, nullptr, nullptr, &op, &outLeft) == static_cast<std::size_t>(-1)) return Decoded::Invalid;
            text.assign(reinterpret_cast<const char*>(out), sizeof out - outLeft);
            return outLeft < sizeof out ? Decoded::Characters : Decoded::Nothing;
        }
        UConverter* cnv = handler_->uconv_in->uconv;
        ucnv_reset(cnv);
        UChar units[32];
        UChar* target = units;
        const char* source = reinterpret_cast<const char*>(bytes);
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(cnv, &target, units + 32, &source, source + size, nullptr, false, &status);
        if (U_FAILURE(status)) return Decoded::Invalid;
        status = U_ZERO_ERROR;
        if (ucnv_toUCountPending(cnv, &status) > 0) return target > units ? Decoded::Split : Decoded::Incomplete;
        char utf8[128];
        int32_t length = 0;
        status = U_ZERO_ERROR;
        // libxml2 passes ICU's reading on through ICU's UTF-8, which writes U+FFFD for a lone surrogate.
        u_strToUTF8WithSub(utf8, sizeof utf8, &length, units, static_cast<int32_t>(target - units), 0xFFFD, nullptr,
                           &status);
        if (U_FAILURE(status)) return Decoded::Invalid;
        text.assign(utf8, static_cast<std::size_t>(length));
        return target > units ? Decoded::Characters : Decoded::Nothing;
    }

private:
    xmlCharEncodingHandlerPtr handler_;
};

// The markup of the documents compared, as the signer writes it in the name: the declaration,
// its line end and the root's start tag, a child's start and end tags, the root's end tag.
struct Markup {
    std::string head, open, close, tail;
};

std::string written(xmlDocPtr doc) {
    std::string bytes;
    const int fd = memfd_create("written", MFD_CLOEXEC);
    if (fd < 0) return bytes;
    if (sigrune::CLCSignature::writeDocument(doc, fd)) {
        char buffer[4096];
        for (ssize_t n = pread(fd, buffer, sizeof buffer, 0); n > 0;
             n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size())))
            bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
}

// nullopt when the signer's writer does not write the name, or not as separate pieces.
std::optional<Markup> markupOf(const std::string& name) {
    auto save = [&](int children, const char* text) {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "a", nullptr);
        xmlDocSetRootElement(doc, root);
        for (int i = 0; i < children; ++i) xmlNewTextChild(root, nullptr, BAD_CAST "b", BAD_CAST text);
        doc->encoding = xmlStrdup(BAD_CAST name.c_str());
        std::string bytes = written(doc);
        xmlFreeDoc(doc);
        return bytes;
    };
    const std::string one = save(1, "x"), two = save(2, "x"), three = save(3, "x");
    if (one.empty() || two.size() <= one.size() || three.size() != 2 * two.size() - one.size()) return std::nullopt;
    const std::size_t child = two.size() - one.size();
    // Where the child lies in the document of one child: any place that makes the others.
    Markup m;
    std::string c;
    for (std::size_t at = 0; at + child <= one.size() && c.empty(); ++at) {
        const std::string head = one.substr(0, at), piece = one.substr(at, child), tail = one.substr(at + child);
        if (two == head + piece + piece + tail && three == head + piece + piece + piece + tail) {
            m.head = head;
            m.tail = tail;
            c = piece;
        }
    }
    if (c.empty()) return std::nullopt;
    // The child's text as the writer writes it, between its tags.
    auto text = [&](const char* t) {
        sigrune::CheckedOutput output(name.c_str());
        xmlCharEncodingHandlerPtr h = output.handler();
        if (!h) return std::string(t);
        unsigned char out[64];
        int outlen = sizeof out, inlen = static_cast<int>(std::strlen(t));
        if (h->output(out, &outlen, reinterpret_cast<const unsigned char*>(t), &inlen) < 0) return std::string();
        return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(outlen));
    };
    const std::string x = text("x"), y = text("y");
    const std::string other = save(1, "y");
    for (std::size_t p = 0; !x.empty() && p + x.size() <= c.size(); ++p) {
        if (c.compare(p, x.size(), x) != 0) continue;
        m.open = c.substr(0, p);
        m.close = c.substr(p + x.size());
        if (other == m.head + m.open + y + m.close + m.tail) return m;
    }
    return std::nullopt;
}

// What the signer and Java read of each sequence, in documents of the signer's markup.
struct Comparison {
    bool comparable = false;
    bool shifts = false;  // a sequence reads as nothing: a state, whose effects reach beyond
    std::vector<std::string> sequences;
    std::vector<std::optional<std::string>> signer;  // the text of each, or nullopt: refused
};

// The signer's reading (CLCSignature::readDocument) of `sequences` [from, to), in one document,
// or in halves where that does not read.
// A file in memory for the documents, read by its path.
struct DocumentFile {
    DocumentFile() : fd(memfd_create("document", MFD_CLOEXEC)), path("/proc/self/fd/" + std::to_string(fd)) {}
    ~DocumentFile() { close(fd); }
    DocumentFile(const DocumentFile&) = delete;
    DocumentFile& operator=(const DocumentFile&) = delete;
    int fd;
    std::string path;
};

void readBatch(const Markup& m, const std::vector<std::string>& sequences, std::size_t from, std::size_t to,
               DocumentFile& file, std::vector<std::optional<std::string>>& readings) {
    std::string doc = m.head;
    for (std::size_t i = from; i < to; ++i) doc += m.open + sequences[i] + m.close;
    doc += m.tail;
    if (ftruncate(file.fd, 0) != 0 || pwrite(file.fd, doc.data(), doc.size(), 0) != static_cast<ssize_t>(doc.size()))
        return;
    const std::string& path = file.path;
    std::vector<std::string> texts;
    bool read = false;
    if (xmlDocPtr d = sigrune::CLCSignature::readDocument(path.c_str())) {
        xmlNodePtr root = xmlDocGetRootElement(d);
        read = root && xmlStrEqual(root->name, BAD_CAST "a");
        for (xmlNodePtr n = root ? root->children : nullptr; read && n; n = n->next) {
            read = n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "b");
            if (!read) break;
            xmlChar* content = xmlNodeGetContent(n);
            texts.emplace_back(content ? reinterpret_cast<const char*>(content) : "");
            xmlFree(content);
        }
        read = read && texts.size() == to - from;
        xmlFreeDoc(d);
    }
    if (read) {
        for (std::size_t i = from; i < to; ++i) readings[i] = std::move(texts[i - from]);
    } else if (to - from > 1) {
        const std::size_t middle = (from + to) / 2;
        readBatch(m, sequences, from, middle, file, readings);
        readBatch(m, sequences, middle, to, file, readings);
    }
}

void readAll(const Markup& m, const std::vector<std::string>& sequences, DocumentFile& file,
             std::vector<std::optional<std::string>>& readings) {
    readings.assign(sequences.size(), std::nullopt);
    constexpr std::size_t kBatch = 4096;  // as XmlCharsetTable reads them
    for (std::size_t from = 0; from < sequences.size(); from += kBatch)
        readBatch(m, sequences, from, std::min(sequences.size(), from + kBatch), file, readings);
}

// Bounds of the comparison: more sequences to try, or to read, and a name is not compared.
constexpr std::size_t kMaxTried = std::size_t{1} << 26;
constexpr std::size_t kMaxRead = std::size_t{3} << 20;
constexpr std::size_t kMaxPrefixes = std::size_t{1} << 18;

// True when UTF-8 `text` may stand as an element's text: XML characters, no "<" or "&".
bool textOfElements(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        int length = static_cast<int>(std::min<std::size_t>(4, text.size() - at));
        const int c = xmlGetUTF8Char(p + at, &length);
        if (c < 0 || length <= 0 || !xmlIsCharQ(c) || c == '<' || c == '&') return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

// The sequences the signer reads in `name`, up to four bytes: those its reading takes as
// characters, or as nothing, following each prefix it leaves incomplete or reads as nothing
// (where Java reads a sequence as no character that the signer reads, the name differs there
// already); then every pair of single bytes it reads as one character each, as a reading may
// join them. Not comparable when there are too many.
Comparison signerSequences(const std::string& name, const Markup& m, DocumentFile& file) {
    Comparison c;
    SignerDecoder decoder(name);
    if (!decoder.found()) return c;
    std::vector<std::string> prefixes = {""};
    std::vector<std::string> singles;
    std::string text;
    for (int length = 1; length <= 4 && !prefixes.empty(); ++length) {
        if (prefixes.size() * 256 > kMaxTried) return c;
        std::vector<std::string> next;
        for (const std::string& prefix : prefixes) {
            std::string s = prefix + '\0';
            for (int b = 0; b < 256; ++b) {
                s.back() = static_cast<char>(b);
                const Decoded d = decoder.decode(reinterpret_cast<const unsigned char*>(s.data()), s.size(), text);
                // Characters no XML document holds as text are refused by the signer's parser:
                // their documents are not read.
                if ((d == Decoded::Characters && textOfElements(text)) || d == Decoded::Nothing) c.sequences.push_back(s);
                if (d == Decoded::Characters && length == 1) singles.push_back(s);
                if (length < 4 && (d == Decoded::Incomplete || d == Decoded::Nothing)) next.push_back(s);
                c.shifts = c.shifts || d == Decoded::Nothing;
                // Too many prefixes to follow (four-byte units, say): not compared.
                if (next.size() > kMaxPrefixes) return c;
            }
            if (c.sequences.size() > kMaxRead) return c;
        }
        prefixes = std::move(next);
    }
    // A name with states, or whose documents the signer does not read, is not compared.
    std::vector<std::optional<std::string>> one;
    readAll(m, {""}, file, one);
    if (c.shifts || !one[0]) return c;
    readAll(m, singles, file, one);
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < singles.size(); ++i) {
        if (one[i] && !one[i]->empty()) characters.push_back(singles[i]);
    }
    for (const std::string& first : characters) {
        for (const std::string& second : characters) c.sequences.push_back(first + second);
    }
    c.comparable = c.sequences.size() <= kMaxRead;
    return c;
}

// Java's reading of each line's sequences (XmlCharsetTable --documents): per name, the charset
// its parser reads it with and the reading of each sequence ("!": none).
struct JavaDocuments {
    std::string charset;
    std::vector<std::string> readings;
};
std::map<std::string, JavaDocuments> javaDocuments(const std::string& lines) {
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(560);
    options.input = lines;
    const auto r = testsupport::run({JAVA_PROGRAM, "-XX:+UseSerialGC", "-Xss8m", kOpenParser, "-cp", CHARSET_TABLE_JAR,
                                     "XmlCharsetTable", "--documents"},
                                    options);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    std::map<std::string, JavaDocuments> all;
    std::istringstream in(r.out);
    for (std::string head, readings; std::getline(in, head) && std::getline(in, readings);) {
        const std::size_t space = head.rfind(' ');
        if (head.rfind("= ", 0) != 0 || space == std::string::npos || space < 2) break;
        JavaDocuments& d = all[head.substr(2, space - 2)];
        d = JavaDocuments{};
        d.charset = head.substr(space + 1);
        std::istringstream fields(readings);
        for (std::string f; std::getline(fields, f, ',');) d.readings.push_back(f);
    }
    return all;
}

std::string fromHex(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// The checked-in table: each name Java opens (upper case), and whether the signer reads it otherwise.
std::map<std::string, bool> checkedInNames() {
    std::map<std::string, bool> checkedIn;
    std::istringstream inc(testsupport::readFile(NORVO_SOURCE_DIR "/Sigrune/CLCertificate/JavaCharsetNames.inc"));
    for (std::string line; std::getline(inc, line);) {
        const std::size_t close = line.find("\", ");
        if (line.rfind("{\"", 0) == 0 && close != std::string::npos)
            checkedIn[line.substr(2, close - 2)] = line.compare(close + 3, 4, "true") == 0;
    }
    return checkedIn;
}

// True when `name` may stand in an encoding declaration.
bool declarableName(const std::string& name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

// The table holds every name libxml2 opens that Java's parser opens, by its own names or by
// Java's charsets and their aliases, and no other. The names the parser reads with one charset
// open alike (a document is written in that charset's bytes whatever name it declares).
TEST_F(JavaEncodings, TableHoldsEveryNameJavaOpensAndNoOther) {
    const std::vector<std::string> all = libxml2Names();
    const auto opens = javaReadings(all);
    std::string lines;
    for (const std::string& name : all) lines += name + "\t\t\t\t\t\n";
    const auto charsets = javaDocuments(lines);

    std::set<std::string> javaOpens;
    std::map<std::string, std::map<bool, std::string>> byCharset;
    for (const std::string& name : all) {
        const auto o = opens.find(name);
        ASSERT_NE(o, opens.end()) << name;
        if (o->second.opens) javaOpens.insert(upperCase(name));
        const auto c = charsets.find(name);
        ASSERT_NE(c, charsets.end()) << name;
        if (c->second.charset != "-" && declarableName(name))
            byCharset[c->second.charset][o->second.opens] += " " + name;
    }
    std::set<std::string> table;
    for (const auto& [name, otherwise] : checkedInNames()) table.insert(name);

    std::vector<std::string> missing, extra;
    std::set_difference(javaOpens.begin(), javaOpens.end(), table.begin(), table.end(), std::back_inserter(missing));
    std::set_difference(table.begin(), table.end(), javaOpens.begin(), javaOpens.end(), std::back_inserter(extra));
    std::string list;
    for (const std::string& n : missing) list += " " + n;
    EXPECT_TRUE(missing.empty()) << "Java opens, not in the table:" << list;
    list.clear();
    for (const std::string& n : extra) list += " " + n;
    EXPECT_TRUE(extra.empty()) << "in the table, not opened by both libxml2 and Java:" << list;
    for (const auto& [charset, names] : byCharset) {
        if (names.size() > 1)
            ADD_FAILURE() << "read with " << charset << ", opened:" << names.at(true) << "; not:" << names.at(false);
    }
}

// Every name libxml2 opens is signed only where Java's parser reads it as the signer does (the
// comparison above shows it), refused as read otherwise elsewhere, and refused as a name Java
// cannot open only where it cannot. A name Java opens for the charset of a reading here is taken.
// The names are compared in slices, side by side.
constexpr std::size_t kSlices = 8;
class JavaEncodingNames : public JavaEncodings, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(JavaEncodingNames, SignedOnlyWhereJavaReadsThemAsTheSigner) {
    const std::vector<std::string> all = libxml2Names();
    ASSERT_NE(std::find(all.begin(), all.end(), "EUC-JISX0213"), all.end());
    std::vector<std::string> names;
    for (std::size_t i = GetParam(); i < all.size(); i += kSlices) names.push_back(all[i]);
    const auto opens = javaReadings(names);
    DocumentFile file;

    // The charsets Java reads the names of the readings here with, then each name's sequences.
    std::string lines;
    for (const Group& g : kGroups) lines += std::string(g.names.front()) + "\t\t\t\t\t\n";
    lines += "Shift_JIS\t\t\t\t\t\n";
    struct Compared {
        std::optional<Markup> markup;
        Comparison comparison;
    };
    std::map<std::string, Compared> compared;
    for (const std::string& name : names) {
        if (!opens.at(name).opens || sigrune::isIso2022JpName(name.c_str())) continue;
        Compared& c = compared[name];
        c.markup = markupOf(name);
        if (c.markup) c.comparison = signerSequences(name, *c.markup, file);
        if (!c.comparison.comparable) continue;
        const Markup& m = *c.markup;
        lines += name + "\t" + hex(m.head) + "\t" + hex(m.open) + "\t" + hex(m.close) + "\t" + hex(m.tail) + "\t";
        for (std::size_t i = 0; i < c.comparison.sequences.size(); ++i)
            lines += (i ? "," : "") + hex(c.comparison.sequences[i]);
        lines += "\n";
    }
    auto javaRun = std::async(std::launch::async, [&] { return javaDocuments(lines); });
    for (auto& [name, c] : compared) {
        if (c.comparison.comparable) readAll(*c.markup, c.comparison.sequences, file, c.comparison.signer);
    }
    const auto java = javaRun.get();

    std::set<std::string> readingCharsets;
    for (const Group& g : kGroups) readingCharsets.insert(java.at(g.names.front()).charset);
    readingCharsets.insert(java.at("Shift_JIS").charset);
    readingCharsets.erase("-");

    const std::map<std::string, bool> checkedIn = checkedInNames();

    const std::string cannotOpen = "Java's XML parser cannot open the encoding ";
    std::vector<std::string> wrong, table;
    for (const std::string& name : names) {
        const std::string refusal = sigrune::javaEncodingRefusal(name.c_str());
        const bool javaOpens = opens.at(name).opens;
        if (javaOpens == (refusal == cannotOpen + name))
            wrong.push_back(name + (javaOpens ? ": refused as a name Java cannot open" : ": taken, Java cannot open it"));
        const auto entry = checkedIn.find(upperCase(name));
        if (javaOpens != (entry != checkedIn.end())) wrong.push_back(name + ": not in the table as Java opens it");
        if (!javaOpens) continue;
        if (sigrune::isIso2022JpName(name.c_str())) {
            table.push_back(upperCase(name) + " true");
            continue;
        }
        const Compared& c = compared.at(name);
        std::string mismatch = c.comparison.comparable ? "" : "not compared";
        if (c.comparison.shifts) mismatch = "a sequence reads as nothing (a shift): the sequences after it are not compared";
        const auto it = java.find(name);
        if (c.comparison.comparable &&
            (it == java.end() || it->second.readings.size() != c.comparison.sequences.size()))
            mismatch = "no reading of Java's";
        for (std::size_t i = 0; mismatch.empty() && i < c.comparison.sequences.size(); ++i) {
            const auto& signer = c.comparison.signer[i];
            const std::string& j = it->second.readings[i];
            if (signer && (j == "!" || fromHex(j) != *signer))
                mismatch = hex(c.comparison.sequences[i]) + " read as " + hex(*signer) + " by the signer, as " + j +
                           " by Java";
        }
        // Refused before this comparison, which shows the signer reads only sequences Java reads alike
        // (fewer than Java): they stay refused.
        static const std::set<std::string> kStillRefused = {"KOI8", "TIS-620", "TIS620", "UNICODE-1-1-UTF-8"};
        if (mismatch.empty() && kStillRefused.count(upperCase(name))) mismatch = "refused before";
        const bool alike = mismatch.empty();
        table.push_back(upperCase(name) + (alike ? " false" : " true"));
        if (entry != checkedIn.end() && entry->second == alike)
            wrong.push_back(name + ": in the table as read " + (alike ? "otherwise" : "alike"));
        const std::string otherwise = "Java's XML parser reads the encoding " + name + " otherwise than the signer";
        if (refusal != cannotOpen + name && refusal != (alike ? "" : otherwise)) wrong.push_back(name + ": " + (alike ? "refused" : mismatch));
        if (it != java.end() && readingCharsets.count(it->second.charset) && !refusal.empty())
            wrong.push_back(name + ": refused, Java reads it as " + it->second.charset);
    }
    if (const char* out = std::getenv("NORVO_JAVA_NAMES_TABLE")) {
        std::ofstream file(std::string(out) + "." + std::to_string(GetParam()));
        for (const std::string& line : table) file << line << "\n";
        for (const auto& [name, d] : java) file << "charset " << name << " " << d.charset << "\n";
    }
    std::string list;
    for (const std::string& w : wrong) list += w + "\n";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " names:\n" << list;
}

INSTANTIATE_TEST_SUITE_P(Slice, JavaEncodingNames, ::testing::Range(std::size_t{0}, kSlices));

}  // namespace
