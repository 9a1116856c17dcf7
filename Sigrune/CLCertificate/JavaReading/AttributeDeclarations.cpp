#include "AttributeDeclarations.h"

namespace NORVO_LIB_NS {

void AttributeDeclarations::declared(const xmlChar* element, const xmlChar* name, int def) {
    if (!element || !name) return;
    const bool hasDefault = def == XML_ATTRIBUTE_NONE || def == XML_ATTRIBUTE_FIXED;
    const auto [first, isFirst] = firstHasDefault_.emplace(
        std::make_pair(reinterpret_cast<const char*>(element), reinterpret_cast<const char*>(name)), hasDefault);
    if (!isFirst && !first->second && hasDefault && laterDefault_.empty())
        laterDefault_ = reinterpret_cast<const char*>(name);
}

std::string AttributeDeclarations::fault() const {
    if (laterDefault_.empty()) return "";
    return "a repeated declaration of the attribute \"" + laterDefault_ +
           "\" gives it a default, which Java's parser applies and the XML library does not";
}

}  // namespace NORVO_LIB_NS
