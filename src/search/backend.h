// The two ways a scan reads a workbook. Scans take these interfaces, so tests can hand them fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workbook_reader.h"

namespace tavolix {

// Table-query back end: lists a file's worksheets, then reads each as a table whose record r is
// sheet row r and whose field f is column f. One instance reads one file at a time.
class TableQueryBackend {
  public:
    virtual ~TableQueryBackend() = default;
    // Worksheet names in workbook order; false when the file is no readable workbook, is
    // encrypted or has no worksheet. A successful listing keeps the file open for the queries.
    virtual bool ListSheets(const std::string& path, std::vector<std::string>& names) = 0;
    // Streams the records of listed table `index` (0-based) holding a non-empty field. The
    // extent gives the record and field counts. A failed query delivers what it could read.
    virtual SheetReadResult RunSheetQuery(std::size_t index, RowSink& sink) = 0;
    // Ends the queries of the file listed last.
    virtual void CloseQuery() = 0;
};

// The table-query back end over the in-process workbook reader.
class ReaderTableBackend final : public TableQueryBackend {
  public:
    bool ListSheets(const std::string& path, std::vector<std::string>& names) override;
    SheetReadResult RunSheetQuery(std::size_t index, RowSink& sink) override;
    void CloseQuery() override;
    // Why the last listing failed.
    const ReadError& LastError() const { return lastError_; }

  private:
    std::unique_ptr<WorkbookReader> reader_;
    ReadError lastError_;
};

// Used area of the current worksheet of the automation back end, 1-based absolute numbers.
struct UsedRange {
    std::int64_t firstRow = 1;
    std::int64_t lastRow = 1;
    std::int64_t firstColumn = 1;
    std::int64_t lastColumn = 1;
};

// Receives the texts of a block of cells one by one; the view lives for the call only.
using CellTextSink = std::function<void(std::string_view text)>;

// Automation back end: a spreadsheet application that opens a workbook and answers cell by cell
// with the texts it shows. Calls are made from one thread at a time.
class AutomationBackend {
  public:
    virtual ~AutomationBackend() = default;
    virtual bool StartApplication() = 0;
    virtual bool IsApplicationStarted() = 0;
    virtual bool BindWorkbook() = 0;
    virtual bool OpenWorkbook(const std::string& path) = 0;
    virtual int SheetCount() = 0;
    virtual void SelectSheet(int n) = 0;  // 1-based
    virtual std::string SheetName() = 0;
    virtual UsedRange ReadUsedRange() = 0;
    // Text of the cell at 1-based column and row of the current worksheet, as the application
    // shows it.
    virtual std::string CellText(std::int64_t column, std::int64_t row) = 0;
    // The texts CellText gives for the `rows` x `columns` cells whose top-left cell is
    // (firstColumn, firstRow), row by row and left to right within a row, every cell once. The
    // default asks cell by cell; a back end that reads a sheet in one call answers from that.
    virtual void ReadBlock(std::int64_t firstColumn, std::int64_t firstRow, std::int64_t columns,
                           std::int64_t rows, const CellTextSink& sink) {
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < columns; ++c)
                sink(CellText(firstColumn + c, firstRow + r));
    }
    // The 1-based number of the worksheet the workbook opened last shows first (the one that was
    // active when it was saved); no sheet is selected by asking.
    virtual int ActiveSheet() { return 1; }
    // True once the workbook opened last went away while it was read (the application hung or
    // died and was ended): the texts given since are empty, not the cells'.
    virtual bool WorkbookLost() { return false; }
    virtual void CloseWorkbook() = 0;
    // Opens nothing itself: shows the workbook opened last at sheet n with `range` (A7 or A7:F7)
    // selected.
    virtual bool ShowCell(int sheet, const std::string& range) = 0;
    virtual void QuitApplication() = 0;
    // May be called from any thread, also while another one starts the application or waits in
    // a call: ends the application at once, and the call in progress fails. The back end starts
    // no application after this; it is being given up.
    virtual void Abandon() {}
};

// Makes the automation back end of a window or a command; may return null (no office installed).
using AutomationFactory = std::function<std::unique_ptr<AutomationBackend>()>;

}  // namespace tavolix
