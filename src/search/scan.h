// Per-file scans: every cell of a workbook tested against the terms, hits and special rows out.
#pragma once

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

// What one worker needs to scan files: matchers hold per-cell buffers, so each worker has its own.
struct ScanContext {
    SearchOptions options;
    TermMatcher* queryMatcher = nullptr;       // built for BackendKind::TableQuery
    TermMatcher* automationMatcher = nullptr;  // built for BackendKind::Automation
    TableQueryBackend* table = nullptr;
    AutomationAccess automation;
    // The status bar's file part; may be empty.
    std::function<void(const std::string&)> status;
};

// `xlsxKind`: the file's extension is exactly "xlsx" (it picks texts and number display rules;
// the reader itself goes by the file's content).
void ScanFileByQuery(const std::string& path, bool xlsxKind, ScanContext& ctx,
                     std::vector<ResultRow>& out);
void ScanFileByAutomation(const std::string& path, ScanContext& ctx, std::vector<ResultRow>& out);

// The text after the last "." of a path (the whole path when it has none) is exactly "xlsx".
bool IsXlsxKind(std::string_view path);

}  // namespace tavolix
