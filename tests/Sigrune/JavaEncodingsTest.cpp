// The signer's encodings against Java's XML parser: the handlers that read as Java reads, every
// byte sequence, and the names Java opens.
#include <gtest/gtest.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <unicode/ucnv.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Iso2022JpReading.h"
#include "JavaEncodings.h"
#include "Process.h"
#include "EncodingTestSupport.h"

namespace {

struct JavaReading {
    bool opens = false;
    std::map<std::string, char32_t> table;  // byte sequence -> the one character read
};

// Java's XML parser on each query (XmlCharsetTable.java), in one run.
std::map<std::string, JavaReading> javaReadings(const std::vector<std::string>& queries) {
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(170);
    for (const std::string& s : queries) options.input += s + "\n";
    const auto r = testsupport::run({JAVA_PROGRAM, "-XX:+UseSerialGC", "-cp", CHARSET_TABLE_JAR, "XmlCharsetTable", "-"},
                                    options);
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

class JavaEncodings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xmlInitParser();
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

// The names libxml2 opens, through its own handlers, iconv or ICU.
std::set<std::string> libxml2Names() {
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
    std::set<std::string> names;
    for (const std::string& c : candidates) {
        if (c.find_first_of("/\"\n") != std::string::npos) continue;
        if (xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(c.c_str())) {
            xmlCharEncCloseFunc(h);
            names.insert(c);
        }
    }
    return names;
}

// A document declared in a name Java's parser cannot open is refused, and only then.
TEST_F(JavaEncodings, NamesJavaCannotOpenAreRefused) {
    const std::set<std::string> names = libxml2Names();
    ASSERT_GT(names.count("EUC-JISX0213"), 0u);
    const auto java = javaReadings(std::vector<std::string>(names.begin(), names.end()));
    const std::string cannotOpen = "Java's XML parser cannot open the encoding ";
    std::vector<std::string> wrong;
    for (const std::string& name : names) {
        const bool refused = sigrune::javaEncodingRefusal(name.c_str()) == cannotOpen + name;
        if (java.at(name).opens == refused) wrong.push_back(name + (refused ? " refused" : " taken"));
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " names, the first: " << wrong.front();
}

}  // namespace
