#include "CLCITIdPass.h"

#include "CLCSAX2Parser.h"
#include "CLCSAXParseHandler.h"
#include "CLCXmlWrapperHooks.h"

namespace NORVO_LIB_NS::xml_wrappers {

// Pictrel reports wrapper failures through the operation's message code only.
void MarkResultFatal() {}

}  // namespace NORVO_LIB_NS::xml_wrappers

namespace pictrel {

bool CollectIdAttributes(const std::string& document, const std::string& bufferId,
                         std::map<std::string, std::string>& ids) {
    NORVO_LIB_NS::CLCSAX2Parser parser;
    if (!parser.Initialize()) return false;
    NORVO_LIB_NS::CLCSAXParseHandler handler;
    if (!parser.SetParseHandler(&handler, nullptr, nullptr, &handler, nullptr, nullptr)) return false;
    bool parsed = parser.Parse(document.c_str(), bufferId.c_str(), "UTF-8");
    if (parsed) handler.GetIDMap(ids);
    return parsed;
}

}  // namespace pictrel
