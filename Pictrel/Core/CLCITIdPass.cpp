#include "CLCITIdPass.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

#include <memory>

#include "PictrelNative.h"

namespace pictrel {

namespace {

namespace x = XERCES_CPP_NAMESPACE;

std::string utf8(const XMLCh* text) {
    if (!text) return {};
    x::TranscodeToStr out(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(out.str()), out.length());
}

class IdHandler : public x::DefaultHandler {
public:
    explicit IdHandler(std::map<std::string, std::string>& ids) : ids_(ids) {}
    void startElement(const XMLCh*, const XMLCh*, const XMLCh*, const x::Attributes& attrs) override {
        static const XMLCh kId[] = {'I', 'D', 0};
        for (XMLSize_t i = 0; i < attrs.getLength(); ++i) {
            if (x::XMLString::equals(attrs.getQName(i), kId)) ids_[utf8(attrs.getValue(i))] = "";
        }
    }
    void fatalError(const x::SAXParseException& e) override { throw e; }

private:
    std::map<std::string, std::string>& ids_;
};

}  // namespace

bool CollectIdAttributes(const std::string& document, const std::string& bufferId,
                         std::map<std::string, std::string>& ids) {
    static const char* const kMethod = "CLCXSax::Parse";
    bool ok = false;
    try {
        x::XMLPlatformUtils::Initialize();
    } catch (...) {
        PICTREL_LOG(kMethod, "想定しないエラーが発生しました。");
        return false;
    }
    {
        std::unique_ptr<x::SAX2XMLReader> reader;
        try {
            reader.reset(x::XMLReaderFactory::createXMLReader());
            reader->setFeature(x::XMLUni::fgSAX2CoreNameSpaces, true);
            reader->setFeature(x::XMLUni::fgSAX2CoreValidation, false);
            reader->setFeature(x::XMLUni::fgXercesLoadExternalDTD, false);
            reader->setFeature(x::XMLUni::fgXercesDisableDefaultEntityResolution, true);
            reader->setFeature(x::XMLUni::fgXercesSchema, false);
            IdHandler handler(ids);
            reader->setContentHandler(&handler);
            reader->setErrorHandler(&handler);
            x::MemBufInputSource source(reinterpret_cast<const XMLByte*>(document.data()), document.size(),
                                        bufferId.c_str(), false);
            static const XMLCh kUtf8[] = {'U', 'T', 'F', '-', '8', 0};
            source.setEncoding(kUtf8);
            reader->parse(source);
            ok = true;
        } catch (const x::SAXParseException& e) {
            std::string message = "想定しないエラーが発生しました。\n" + utf8(e.getMessage()) + " (行番号: " +
                                  std::to_string(e.getLineNumber()) + ", 列番号: " +
                                  std::to_string(e.getColumnNumber()) + ")";
            PICTREL_LOG(kMethod, message.c_str());
        } catch (...) {
            PICTREL_LOG(kMethod, "想定しないエラーが発生しました。");
        }
    }
    x::XMLPlatformUtils::Terminate();
    return ok;
}

}  // namespace pictrel
