#pragma once
// A document parsed into a DOM, with a cursor that walks its elements, and its serialisation.

#include <xercesc/util/XercesDefs.hpp>

#include <memory>
#include <string>

#include "CLCXParser.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMNode;
class HandlerBase;
class XercesDOMParser;
XERCES_CPP_NAMESPACE_END

namespace NORVO_LIB_NS {

namespace xml_wrappers {
class ParserGuard;
}

class CLCXDom : public CLCXParser {
public:
    CLCXDom();
    ~CLCXDom() override;

    bool Initialize() override;
    void Terminate() override;
    bool Parse(const char* text, const char* id, const char* encoding) override;
    bool Parse(const char* path);

    std::string GetNodeName() const;
    std::string GetAttribute(const char* name) const;
    bool HasChild() const;

    // 0 on success; -1 with the cursor unchanged when there is nowhere to go.
    int MoveFirstChild();
    int MoveNextSibling();
    int MoveParent();
    int MoveRoot();

    // The whole document as UTF-8 text, or into the file at `path`; 0, or -1 on failure.
    // `sizeHint`, the expected length, saves growing the text as it is written.
    int SaveXml(std::string& out, std::size_t sizeHint = 0);
    int Save(const char* path);

private:
    bool ParseSource(const void* source);
    int Serialize(std::string& out, std::size_t sizeHint);

    xercesc::DOMDocument* m_pDocument = nullptr;  // owned by the parser
    std::unique_ptr<xercesc::XercesDOMParser> m_pParser;
    std::unique_ptr<xercesc::HandlerBase> m_pErrorHandler;
    std::unique_ptr<xml_wrappers::ParserGuard> m_pGuard;
    xercesc::DOMNode* m_pCursor = nullptr;
    bool m_bPlatform = false;
};

}  // namespace NORVO_LIB_NS
