/*
 * Hides the attachment library's SAX2 parser behind opaque pointers. A Parser pairs it with the
 * handler that collects IDs. The handler is registered in two handler slots, and the pair is
 * deleted if setup fails.
 */
#include <map>

#include "CLCSAX2Parser.h"
#include "CLCSAXParseHandler.h"
#include "TwoCopiesSides.h"

namespace two_copies {

namespace {
struct Parser {
    xmltest_pictrel::CLCSAX2Parser parser;
    xmltest_pictrel::CLCSAXParseHandler handler;
};
}  // namespace

void* attachmentParserNew() {
    auto* p = new Parser();
    if (p->parser.Initialize() && p->parser.SetParseHandler(&p->handler, nullptr, nullptr, &p->handler, nullptr, nullptr)) {
        return p;
    }
    delete p;
    return nullptr;
}

std::string attachmentParserIds(void* parser, const std::string& text) {
    auto* p = static_cast<Parser*>(parser);
    if (!p->parser.Parse(text.c_str(), "soft", "UTF-8")) return "!";
    std::map<std::string, std::string> ids;
    p->handler.GetIDMap(ids);
    std::string out;
    // std::map keeps its keys sorted and unique, so the joined IDs come out in order and each
    // appears once.
    for (const auto& [id, _] : ids) out += (out.empty() ? "" : ",") + id;
    return out;
}

void attachmentParserDelete(void* parser) { delete static_cast<Parser*>(parser); }

}  // namespace two_copies
