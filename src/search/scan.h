// Per-file scans: every cell of a workbook tested against the terms, hits and special rows out.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "search/backend.h"
#include "search/matcher.h"
#include "search/model.h"

namespace tavolix {

// The shared automation back end: one application serves every worker, one file at a time.
struct AutomationAccess {
    AutomationBackend* backend = nullptr;  // null: no application, every open fails
    std::mutex* mutex = nullptr;
};

// Takes a scan's rows in the order the scan makes them, as it makes them.
class RowOutput {
  public:
    static constexpr std::uint32_t kNoTerm = UINT32_MAX;
    virtual ~RowOutput() = default;
    // `term`: the index of the term a hit row was made for; kNoTerm for a special row.
    // `numericMatch`: the hit is an equals match of numbers, which every term of the same
    // number would have made as well (the first of them takes the cell).
    virtual void Add(ResultRow row, std::uint32_t term, bool numericMatch) = 0;
    // Called before the scan takes the shared application (and holds it for the whole file):
    // an output that may make its scan wait for room waits here instead, while the scan holds
    // nothing another scan needs.
    virtual void BeforeAutomation() {}
};

// Keeps every row (tests, and callers that want a file's rows at once).
class RowCollector final : public RowOutput {
  public:
    explicit RowCollector(std::vector<ResultRow>& rows) : rows_(rows) {}
    void Add(ResultRow row, std::uint32_t, bool) override { rows_.push_back(std::move(row)); }

  private:
    std::vector<ResultRow>& rows_;
};

// What one worker needs to scan files: matchers hold per-cell buffers, so each worker has its own.
struct ScanContext {
    SearchOptions options;
    TermMatcher* queryMatcher = nullptr;       // built for BackendKind::TableQuery
    TermMatcher* automationMatcher = nullptr;  // built for BackendKind::Automation
    TableQueryBackend* table = nullptr;
    AutomationAccess automation;
    // The status bar's file part; may be empty.
    std::function<void(const std::string&)> status;
    // Bytes of rows a whole-row scan may hold for the end of a sheet; a sheet that needs more
    // is read twice instead.
    std::size_t holdBudget = 32u << 20;
    // A worksheet the reader could read only in part (its rows up to the damage were searched);
    // may be empty.
    std::function<void(const std::string& sheetRef, const ReadError&)> partlyRead = nullptr;
};

// `xlsxKind`: the file's extension is exactly "xlsx" (it picks texts and number display rules;
// the reader itself goes by the file's content).
void ScanFileByQuery(const std::string& path, bool xlsxKind, ScanContext& ctx, RowOutput& out);
void ScanFileByAutomation(const std::string& path, ScanContext& ctx, RowOutput& out);

inline void ScanFileByQuery(const std::string& path, bool xlsxKind, ScanContext& ctx,
                            std::vector<ResultRow>& out) {
    RowCollector collector(out);
    ScanFileByQuery(path, xlsxKind, ctx, collector);
}
inline void ScanFileByAutomation(const std::string& path, ScanContext& ctx,
                                 std::vector<ResultRow>& out) {
    RowCollector collector(out);
    ScanFileByAutomation(path, ctx, collector);
}

// The text after the last "." of a path (the whole path when it has none) is exactly "xlsx".
bool IsXlsxKind(std::string_view path);

}  // namespace tavolix
