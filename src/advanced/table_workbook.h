// The table-query back end seen as an automation back end, so that the condition scans can read
// the workbook reader's texts instead of the office's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "search/backend.h"

namespace tavolix {

// A worksheet is read whole when it is selected and answered from memory. Its used range is the
// span of its non-empty cells, as the office reports a used area (the cell A1 alone for an empty
// worksheet). A file the table back end cannot list does not open; a worksheet that can be read
// only in part gives the cells read.
class TableWorkbook final : public AutomationBackend {
  public:
    // `table` outlives this object.
    explicit TableWorkbook(TableQueryBackend& table) : table_(table) {}

    // Called for each worksheet the reader could read only in part, when it is selected: the
    // workbook's path, the sheet's reference (as a hit row names it) and what went wrong.
    using PartlyRead = std::function<void(const std::string& path, const std::string& sheetRef,
                                          const ReadError& error)>;
    void SetPartlyRead(PartlyRead partlyRead) { partlyRead_ = std::move(partlyRead); }

    bool StartApplication() override { return true; }
    bool IsApplicationStarted() override { return true; }
    bool BindWorkbook() override { return true; }
    bool OpenWorkbook(const std::string& path) override;
    int SheetCount() override { return static_cast<int>(names_.size()); }
    void SelectSheet(int n) override;
    std::string SheetName() override;
    UsedRange ReadUsedRange() override { return used_; }
    std::string CellText(std::int64_t column, std::int64_t row) override;
    void CloseWorkbook() override;
    // There is nothing to show a cell in.
    bool ShowCell(int, const std::string&) override { return false; }
    void QuitApplication() override { CloseWorkbook(); }

  private:
    struct Cell {
        std::uint32_t row;
        std::uint32_t column;
        std::size_t offset;  // in texts_
        std::size_t length;
    };
    class Collector;
    void ClearSheet();

    TableQueryBackend& table_;
    PartlyRead partlyRead_;
    std::string path_;
    bool open_ = false;
    std::vector<std::string> names_;
    int sheet_ = 0;  // 1-based; 0: none selected
    std::string texts_;
    std::vector<Cell> cells_;  // sorted by row, then column
    UsedRange used_;
};

}  // namespace tavolix
