/*
 * Collects the findings of a check in one process-wide object. SetResult records a finding
 * directly; SetReserveResult holds it until ResistReserveResult moves it over or
 * ClearReserveResult drops it. MakeResult sorts, deduplicates, caps and formats the recorded
 * findings, then clears all state. The object also keeps sums by number, dates by column, an
 * era-complete message, and the IT section text with cached ID lookups.
 */
#include "CLCValidResult.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace NORVO_LIB_NS {

namespace {

CLCValidResult* g_instance = nullptr;

// Findings sort by record, then column, sub-column and message id; equal keys count as duplicates.
auto key(const _ResultTable& r) { return std::make_tuple(r.record, r.column, r.subColumn, static_cast<int>(r.message)); }

}  // namespace

CLCValidResult* CLCValidResult::instance() {
    if (!g_instance) g_instance = new CLCValidResult();
    return g_instance;
}

void CLCValidResult::destroy() {
    delete g_instance;
    g_instance = nullptr;
}

void CLCValidResult::SetResult(CLCHSCsvMessage_t message, long record, long column, long subColumn) {
    m_vResults.push_back({record, column, subColumn, message});
}

void CLCValidResult::SetReserveResult(CLCHSCsvMessage_t message, long record, long column, long subColumn) {
    m_vReserveResults.push_back({record, column, subColumn, message});
}

void CLCValidResult::ResistReserveResult() {
    m_vResults.insert(m_vResults.end(), m_vReserveResults.begin(), m_vReserveResults.end());
    m_vReserveResults.clear();
}

void CLCValidResult::ClearReserveResult() { m_vReserveResults.clear(); }

void CLCValidResult::SetFatalError() {
    // Everything gathered so far, reserved findings and sums included, is dropped, leaving only
    // HE70018E.
    ClearResult();
    SetResult(MSG_HE70018E, 0, 0, -1);
}

bool CLCValidResult::IsEmpty() const { return m_vResults.empty(); }

void CLCValidResult::ClearResult() {
    m_vResults.clear();
    m_vReserveResults.clear();
    m_mapSums.clear();
    m_mapDates.clear();
    m_nEraComplete = 0;
}

std::string CLCValidResult::MakeResult() {
    std::vector<_ResultTable> results = std::move(m_vResults);
    std::sort(results.begin(), results.end(), [](const _ResultTable& a, const _ResultTable& b) { return key(a) < key(b); });
    results.erase(std::unique(results.begin(), results.end(),
                              [](const _ResultTable& a, const _ResultTable& b) { return key(a) == key(b); }),
                  results.end());
    if (results.empty()) {
        // Having no finding at all is itself reported, as HE70017E.
        results.push_back({0, 0, -1, MSG_HE70017E});
    } else if (results.size() > kMaxResults) {
        results.resize(kMaxResults);
        results.push_back({0, 0, -1, MSG_HE80014E});
    }

    std::string detail;
    detail.reserve(results.size() * 20);
    char entry[96];
    for (const auto& r : results) {
        char position[48];
        if (r.subColumn == -1) {
            std::snprintf(position, sizeof position, "%05ld", r.column);
        } else {
            std::snprintf(position, sizeof position, "%02ld:%02ld", r.column, r.subColumn);
        }
        // Record 12 at column 3 gives "0012-00003-" followed by the code; with sub-column 4 it
        // gives "0012-03:04-".
        std::snprintf(entry, sizeof entry, "%04ld-%s-%s", r.record, position, HSMsg(r.message).code);
        if (!detail.empty()) detail += ',';
        detail += entry;
    }
    // Sums, dates and the era-complete value are cleared too, so MakeResult ends a check.
    ClearResult();
    return detail;
}

void CLCValidResult::AddSumTotal(double amount, long number) { m_mapSums[number] += amount; }

double CLCValidResult::GetSumTotal(long number) const {
    auto it = m_mapSums.find(number);
    return it == m_mapSums.end() ? 0.0 : it->second;
}

bool CLCValidResult::IsExistErr(long record, long column) const {
    for (const auto& r : m_vResults) {
        if (r.record != record) continue;
        if (r.column == column) return true;
        // A positive sub-column makes the finding cover the columns from column to subColumn.
        // Reserved findings are not searched.
        if (r.subColumn > 0 && r.column <= column && column <= r.subColumn) return true;
    }
    return false;
}

void CLCValidResult::SetDate(long column, const std::string& text) { m_mapDates[column] = text; }

std::string CLCValidResult::GetDate(long column) const {
    auto it = m_mapDates.find(column);
    return it == m_mapDates.end() ? std::string() : it->second;
}

void CLCValidResult::SetResultEraComplete(int message) { m_nEraComplete = message; }

int CLCValidResult::GetResultEraComplete() const { return m_nEraComplete; }

void CLCValidResult::SetITData(std::shared_ptr<const std::string> text) {
    m_pITData = std::move(text);
    m_mapExistID.clear();
    m_nITDataGeneration = 0;
}

bool CLCValidResult::ExistID(const std::string& name) const {
    // Asked once per reference of every form: each name is searched for once per IT section.
    auto it = m_mapExistID.find(name);
    // The tag searched for is <name ID="name">. Without an IT section the answer is false, and
    // either answer is cached until SetITData.
    if (it == m_mapExistID.end())
        it = m_mapExistID
                 .emplace(name, m_pITData && m_pITData->find("<" + name + " ID=\"" + name + "\">") != std::string::npos)
                 .first;
    return it->second;
}

}  // namespace NORVO_LIB_NS
