#pragma once
// The steps of a check and of a conversion, and the registry of the CSV files loaded by earlier
// checks (each under the distinction key the page gives it), which outlives every call.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

class CLCHSCsvFile;
class CLCHSCsvDefinition;
class CLCHSCsvITData;
class CLCXDom;

// The document text in the pieces it is made of, in order: the head up to the contents, the IT
// section (shared with the IT data), the forms, and the rest.
struct CLCXtxPieces {
    std::string head;
    std::shared_ptr<const std::string> it;
    std::vector<std::string> forms;
    std::string tail;

    std::vector<std::string_view> Views() const;
    std::string Joined() const;
};

struct _ConvertTable {
    _ConvertTable();
    ~_ConvertTable();
    long merged = 0;  // 1: absorbed by another table, due for deletion
    std::unique_ptr<CLCHSCsvFile> file;
    std::unique_ptr<CLCHSCsvDefinition> definition;
    std::unique_ptr<CLCHSCsvITData> itData;
};

class CLCConvertInfo {
public:
    static CLCConvertInfo* instance();
    static void destroy();

    // A missing key makes a new table. Key 0 of GetDefinition and GetITData stands for the table
    // with the smallest key; it throws -1 when there is none.
    CLCHSCsvFile* GetCsvFile(long key);
    CLCHSCsvDefinition* GetDefinition(long key);
    CLCHSCsvITData* GetITData(long key);
    // The first table, in key order, of that report id; null when none.
    CLCHSCsvFile* GetCsvFile(const std::string& reportId);
    CLCHSCsvDefinition* GetDefinition(const std::string& reportId);

    long GetCsvFileCount() const { return static_cast<long>(m_mapTables.size()); }
    // The key of the i-th table; 1 when i is out of range.
    long GetKeyData(long i) const;
    bool Contains(long key) const { return m_mapTables.count(key) != 0; }
    void ClearInfo(long key);
    bool ClearCsvData(const std::string& reportId);
    void DeleteEmptyRecord();
    void Merge();
    std::string GetProcId();
    void Terminate() { m_mapTables.clear(); }

private:
    CLCConvertInfo() = default;
    _ConvertTable& Table(long key);
    _ConvertTable& First();

    std::map<long, std::unique_ptr<_ConvertTable>> m_mapTables;
    std::string m_sProcId;
};

class CLCHSCsvXTXManager {
public:
    // The largest XTX document made, in bytes (19 MiB).
    static constexpr std::size_t kMaxXtxSize = 19922944;

    CLCHSCsvXTXManager();
    ~CLCHSCsvXTXManager();
    CLCHSCsvXTXManager(const CLCHSCsvXTXManager&) = delete;
    CLCHSCsvXTXManager& operator=(const CLCHSCsvXTXManager&) = delete;

    long InitForCheck(bool flag, const char* path, const char* teishutsuKbn, const char* nenbun, long loadedNumber,
                      const char* shikibetsuCD, const char* kyoutuuID, const char* bundle, long distKey);
    long InitForXtx(bool flag, const char* path, const char* secondPath, long distKey);
    // Throws -1 when a table's IT data refuses the value.
    long SetITData(int slot, const char* value);
    long LoadCsvWithDefinition(long distKey, bool flag);
    long ValidateCsv(long distKey);

    long MakeXtx();
    // Hands over the text MakeXtx made; the manager keeps no document after it. Without a document
    // (none made, or handed over already) the result list is marked fatal and -1 returned.
    long GetXtx(std::string& out);
    // Writes the document MakeXtx made to the second path; without one, as GetXtx.
    long SaveXtx();
    // The document text checked against the schema at `schemaPath` for `nameSpace`; true = valid.
    static bool SchemaCheck(const char* id, const char* nameSpace, const char* schemaPath, const std::string& text);
    // Namespaces of the service's schemas.
    static std::string ReportNamespace();
    static std::string GeneralNamespace();
    static std::string CommonNamespace();

    std::string GetRecordCount(long distKey);
    std::string GetSumTotal(long n, long distKey);
    bool HasErrorMsg();
    std::string GetErrorMsg();
    long ClearCsvData(const char* reportId);
    void Terminate(bool resetResults, bool dropAll, bool dropOne, long distKey);

    // The document text before it is parsed; MakeXtx's step that the size limit sees after.
    std::string BuildXtxText();
    CLCXtxPieces BuildXtxPieces();

private:
    std::string m_sCsvPath;
    long m_lDistKey = 0;
    std::string m_sSecondPath;
    std::string m_sTeishutsuKbn;
    std::string m_sNenbun;
    long m_lLoadedNumber = 0;
    std::string m_sShikibetsuCD;
    std::string m_sKyoutuuID;
    std::string m_sBundle;
    std::unique_ptr<CLCXDom> m_pXtx;
    std::string m_sXtx;  // the document MakeXtx made, until GetXtx hands it over
    bool m_bXtxMade = false;  // a document is held (m_sXtx, and m_pXtx when the tree made it)
    long m_lPlaceholderKey = 0;  // the key of the table made for a conversion with nothing loaded
};

}  // namespace NORVO_LIB_NS
