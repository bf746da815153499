// Finding spreadsheet files in folders.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolix {

// Names ending exactly (case-sensitively) in ".xls", ".xlsx" or ".et".
bool IsSpreadsheetName(std::string_view name);

// Depth first: a folder's own spreadsheets (by name) before its subfolders' (by name), each
// subfolder's whole tree before the next. Unreadable folders are skipped, and a folder reached
// twice through links is walked once. `found` gets each path and its folder.
void WalkFolderTree(
    const std::string& folder,
    const std::function<void(const std::string& path, const std::string& folder)>& found);

// This folder only: its .xls files, then .xlsx, then .et, each group by name.
std::vector<std::string> ListFolderSpreadsheets(const std::string& folder);

// Joins a folder and a name with one "/", whatever the folder ends with.
std::string JoinPath(std::string_view folder, std::string_view name);

}  // namespace tavolix
