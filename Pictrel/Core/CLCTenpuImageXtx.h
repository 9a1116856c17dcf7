#pragma once
// The XTX attachment document: procedure element, catalogue, the caller's IT section, the
// cover sheet listing every attachment, and the attachments as base64 text. Built as text.

#include <list>
#include <map>
#include <string>

#include "CLCInputParameterMap.h"

namespace pictrel {

class CLCTenpuImageManager;

struct _tagTEF010Info {
    int number = 0;        // row number, from 1
    std::string FileName;  // as set
    std::string PdfData;   // base64 text as set
};

class CLCTenpuImageXtx {
public:
    CLCTenpuImageXtx(CLCTenpuImageManager* manager, CLCInputParameterMap* parameters);
    CLCTenpuImageXtx(const CLCTenpuImageXtx&) = delete;
    CLCTenpuImageXtx& operator=(const CLCTenpuImageXtx&) = delete;
    virtual ~CLCTenpuImageXtx();

    // The whole document into `out`; on false the code is in the manager and `out` partial.
    bool CreateXtxData(std::string& out);

    bool AppendITNode(std::string& out);
    bool AppendWEC00000Node(std::string& out);
    bool AppendWED00000Node(std::string& out, bool& more);
    bool AppendWEE00000Node(std::string& out);
    bool AppendTEF010NodeMemory(std::string& out);
    // True only when all four rows' names are set.
    bool IsValidParameters(const std::string& fileNameKey, const std::string& exhibitNameKey,
                           const std::string& noteKey, const std::string& dataKey, CLCVariant& fileName,
                           CLCVariant& exhibitName, CLCVariant& note, CLCVariant& data);

    // Namespaces of the service's schemas.
    static std::string GeneralNamespace();
    static std::string CommonNamespace();

private:
    bool Fail(const char* code, const char* method, const std::string& message);
    bool ReadParameter(const char* name, std::string& out, const char* method);
    // Reads row `index`: false with `ended` when the list has ended, false without it when the
    // row is refused (code set).
    bool ReadRow(int index, std::string& fileName, std::string& exhibitName, std::string& note,
                 std::string& data, bool& ended, const char* method);
    void AppendRow(std::string& out, const char* prefix, int number, const std::string& fileName,
                   const std::string& exhibitName, const std::string& note);

    CLCTenpuImageManager* m_pManager;
    CLCInputParameterMap* m_pParameters;
    std::string m_strProcedureNameSpace;
    std::string m_strProcedureID;
    std::string m_strProcedureName;
    std::string m_strProcedureVersion;
    std::string m_strReportAuthor;
    std::string m_strSoftName;
    std::string m_strDate;
    std::map<std::string, std::string> m_IDMap;
    std::list<_tagTEF010Info> m_TEF010List;
    bool m_bPlatform = false;
};

}  // namespace pictrel
