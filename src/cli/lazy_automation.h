// The office for commands that may need it: started the first time a file needs it.
#pragma once

#include "search/backend.h"

namespace tavolix {

// A failed start is not retried; the office is quit when this ends.
class LazyAutomation final : public AutomationBackend {
  public:
    // Holds a reference, so the factory must outlive this object. Nothing is started here.
    explicit LazyAutomation(const AutomationFactory& factory) : factory_(factory) {}
    ~LazyAutomation() override;

    bool StartApplication() override;
    // started_ is set only when inner_ exists, so the pointer needs no test of its own.
    bool IsApplicationStarted() override { return started_ && inner_->IsApplicationStarted(); }
    // StartApplication already bound the workbook as part of the start; this reports that result
    // and starts nothing.
    bool BindWorkbook() override { return started_; }
    // Can be the first call made: it starts the office when needed, and after a failed start
    // returns false for each file without another attempt.
    bool OpenWorkbook(const std::string& path) override {
        return StartApplication() && inner_->OpenWorkbook(path);
    }
    // The plain forwarding calls do not test inner_, so they are valid only after OpenWorkbook has
    // returned true.
    int SheetCount() override { return inner_->SheetCount(); }
    void SelectSheet(int n) override { inner_->SelectSheet(n); }
    std::string SheetName() override { return inner_->SheetName(); }
    UsedRange ReadUsedRange() override { return inner_->ReadUsedRange(); }
    std::string CellText(std::int64_t column, std::int64_t row) override {
        return inner_->CellText(column, row);
    }
    void ReadBlock(std::int64_t firstColumn, std::int64_t firstRow, std::int64_t columns,
                   std::int64_t rows, const CellTextSink& sink) override {
        inner_->ReadBlock(firstColumn, firstRow, columns, rows, sink);
    }
    int ActiveSheet() override { return inner_->ActiveSheet(); }
    // May be asked before any start; the answer is then false.
    bool WorkbookLost() override { return inner_ && inner_->WorkbookLost(); }
    void CloseWorkbook() override { inner_->CloseWorkbook(); }
    bool ShowCell(int sheet, const std::string& range) override {
        return StartApplication() && inner_->ShowCell(sheet, range);
    }
    void QuitApplication() override;

  private:
    const AutomationFactory& factory_;
    std::unique_ptr<AutomationBackend> inner_;
    // Set without started_, it means the start failed or the office was quit.
    bool tried_ = false;
    bool started_ = false;
};

}  // namespace tavolix
