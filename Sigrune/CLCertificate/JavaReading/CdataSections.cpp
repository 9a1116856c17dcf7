#include "CdataSections.h"

#include <libxml/SAX2.h>

namespace NORVO_LIB_NS {

bool cdataSection(xmlParserCtxtPtr ctxt, const xmlChar* value, int length) {
    xmlNodePtr parent = ctxt->node;
    // libxml2 adds the section to a CDATA node that ends its parent; a node of its own instead.
    if (parent && parent->last && parent->last->type == XML_CDATA_SECTION_NODE) {
        xmlNodePtr section = xmlNewCDataBlock(ctxt->myDoc, value, length);
        if (section && xmlAddChild(parent, section)) return true;
        xmlFreeNode(section);
        return false;
    }
    xmlSAX2CDataBlock(ctxt, value, length);
    return true;
}

}  // namespace NORVO_LIB_NS
