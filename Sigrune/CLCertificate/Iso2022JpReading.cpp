#include "Iso2022JpReading.h"

#include <iconv.h>
#include <strings.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <optional>

#include "XmlDeclaration.h"
#include "platform/Text.h"

namespace NORVO_LIB_NS {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

enum class Mode { Ascii, Roman, Jis1978, Jis1983 };

// One two-byte character after `escape`, through iconv from its initial state; false when iconv
// has none for it.
bool decodePair(iconv_t cd, const char* escape, char first, char second, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[] = {escape[0], escape[1], escape[2], first, second, 0x1B, '(', 'B'};
    char buffer[16];
    char* ip = in;
    char* op = buffer;
    std::size_t inLeft = sizeof in, outLeft = sizeof buffer;
    if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) return false;
    if (op == buffer) return false;
    out.append(buffer, op);
    return true;
}

}  // namespace

bool isIso2022JpName(const char* encoding) {
    if (!encoding) return false;
    for (const char* name : {"ISO-2022-JP", "ISO2022JP", "csISO2022JP"}) {
        if (strcasecmp(encoding, name) == 0) return true;
    }
    return false;
}

std::string decodeIso2022Jp(std::string_view bytes, std::string& text, const std::string& name) {
    text.clear();
    iconv_t cd = iconv_open("UTF-8", "ISO-2022-JP");
    if (cd == kNoConverter) return "iconv cannot read " + name;
    Mode mode = Mode::Ascii;
    std::size_t line = 1;
    std::string fault;
    auto refuse = [&](std::size_t at) {
        fault = "the document holds a byte sequence that is not " + name + " at line " + std::to_string(line) +
                ", byte " + std::to_string(at + 1) + " of the file";
    };
    for (std::size_t i = 0; i < bytes.size() && fault.empty();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1B) {
            const std::string_view escape = bytes.substr(i, 3);
            if (escape == "\x1B(B") {
                mode = Mode::Ascii;
            } else if (escape == "\x1B(J") {
                mode = Mode::Roman;
            } else if (escape == "\x1B$@") {
                mode = Mode::Jis1978;
            } else if (escape == "\x1B$B") {
                mode = Mode::Jis1983;
            } else {
                refuse(i);  // ESC ( I, other sets, or cut at the end
                break;
            }
            i += 3;
            continue;
        }
        if (c >= 0x80 || c == 0x0E || c == 0x0F) {
            refuse(i);
            break;
        }
        if (mode == Mode::Ascii || mode == Mode::Roman) {
            if (mode == Mode::Roman && c == 0x5C) {
                platform::text::appendUtf8(text, 0xA5);
            } else if (mode == Mode::Roman && c == 0x7E) {
                platform::text::appendUtf8(text, 0x203E);
            } else {
                text += static_cast<char>(c);
            }
            if (c == '\n') ++line;
            ++i;
            continue;
        }
        // Two bytes of JIS X 0208; Java reads nothing else here.
        const auto inRow = [](unsigned char b) { return b >= 0x21 && b <= 0x7E; };
        if (i + 1 >= bytes.size() || !inRow(c) || !inRow(static_cast<unsigned char>(bytes[i + 1]))) {
            refuse(i);
            break;
        }
        if (c == 0x21 && bytes[i + 1] == 0x3D) {
            platform::text::appendUtf8(text, 0x2014);  // iconv reads U+2015
        } else if (!decodePair(cd, mode == Mode::Jis1978 ? "\x1B$@" : "\x1B$B", bytes[i], bytes[i + 1], text)) {
            refuse(i);
            break;
        }
        i += 2;
    }
    iconv_close(cd);
    if (!fault.empty()) text.clear();
    return fault;
}

Iso2022JpFile readIso2022JpFile(const char* path) {
    Iso2022JpFile file;
    if (!path) return file;
    std::ifstream in(path, std::ios::binary);
    if (!in) return file;
    // The declaration stands at the start: only a file that declares ISO-2022-JP there is read
    // whole. One whose declaration lies further in is refused by readDocument's guard.
    std::string bytes(4096, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return file;
    const std::optional<std::string> declared = declaredEncoding(bytes);
    if (!declared || !isIso2022JpName(declared->c_str())) return file;
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        file.declared = true;
        file.name = *declared;
        file.fault = "the document cannot be read";
        return file;
    }
    file.declared = true;
    file.name = *declared;
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        file.fault = "the document declares " + file.name + " after a UTF-8 byte-order mark";
    } else if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        file.fault = "the document is too large";
    } else {
        file.fault = decodeIso2022Jp(bytes, file.text, file.name);
    }
    return file;
}

xmlDocPtr readIso2022Jp(xmlParserCtxtPtr ctxt, const Iso2022JpFile& file, const char* url, int options) {
    // The declaration still names ISO-2022-JP: the parser is told to read UTF-8 all the same.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, file.text.data(), static_cast<int>(file.text.size()), url, nullptr,
                                      options | XML_PARSE_IGNORE_ENC);
    if (!doc) return nullptr;
    if (doc->encoding) xmlFree(const_cast<xmlChar*>(doc->encoding));
    doc->encoding = xmlStrdup(BAD_CAST file.name.c_str());
    return doc;
}

}  // namespace NORVO_LIB_NS
