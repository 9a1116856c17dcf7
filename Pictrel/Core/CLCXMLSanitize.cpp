#include "CLCXMLSanitize.h"

namespace pictrel {

namespace {

void convert(const char* text, std::size_t length, std::string& out, bool attribute) {
    out.clear();
    if (!text) return;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute) {
                out += "&quot;";
            } else {
                out += c;
            }
            break;
        case '\t':
            if (attribute) {
                out += "&#9;";
            } else {
                out += c;
            }
            break;
        default: out += c;
        }
    }
}

}  // namespace

CLCXMLSanitize::~CLCXMLSanitize() = default;

void CLCXMLSanitize::ConvEntityRefs(const char* text, std::size_t length, std::string& out) {
    convert(text, length, out, false);
}

void CLCXMLSanitize::ConvAtributeRefs(const char* text, std::size_t length, std::string& out) {
    convert(text, length, out, true);
}

}  // namespace pictrel
