// The automation back end: LibreOffice Calc in an office process of its own, driven through
// UNO. Documents are loaded hidden, read-only, with macros never run, links never updated and
// no interaction. Every office call has a time limit; an office that hangs or dies is ended and
// started again, and the file it was busy with fails to open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "search/backend.h"

namespace tavolix {

struct LibreOfficeOptions {
    // The soffice to start; empty: soffice on PATH or in the usual install folders.
    std::string soffice;
    // Private profile folder of the office; empty: <cache folder>/tavolix/office-profile.
    std::string profileDir;
    // Starting the office, up to the first answer.
    int startTimeoutMs = 60000;
    // Loading or closing a document, reading a sheet in bulk.
    int loadTimeoutMs = 120000;
    // Any other single call.
    int callTimeoutMs = 30000;
    enum class Display { Auto, Headless, Invisible };
    // Auto: invisible (windows can be shown) when there is a display, else headless.
    Display display = Display::Auto;
    // Largest CSV export of a sheet read in bulk; a larger sheet is read cell by cell.
    std::int64_t maxBulkBytes = std::int64_t{256} << 20;
};

class LibreOfficeBackend final : public AutomationBackend {
  public:
    LibreOfficeBackend();
    explicit LibreOfficeBackend(LibreOfficeOptions options);
    ~LibreOfficeBackend() override;
    LibreOfficeBackend(const LibreOfficeBackend&) = delete;
    LibreOfficeBackend& operator=(const LibreOfficeBackend&) = delete;

    bool StartApplication() override;
    bool IsApplicationStarted() override;
    bool BindWorkbook() override;
    bool OpenWorkbook(const std::string& path) override;
    int SheetCount() override;
    void SelectSheet(int n) override;
    std::string SheetName() override;
    UsedRange ReadUsedRange() override;
    std::string CellText(std::int64_t column, std::int64_t row) override;
    void ReadBlock(std::int64_t firstColumn, std::int64_t firstRow, std::int64_t columns,
                   std::int64_t rows, const CellTextSink& sink) override;
    int ActiveSheet() override;
    bool WorkbookLost() override;
    void CloseWorkbook() override;
    bool ShowCell(int sheet, const std::string& range) override;
    void QuitApplication() override;
    void Abandon() override;

    // Changes the time limits of loads and of single calls from the next call on.
    void SetTimeouts(int loadTimeoutMs, int callTimeoutMs);

    // Why the last operation that failed failed; cleared by a successful start or open.
    const std::string& LastError() const;

    // The cell's text read from the office by itself, bypassing the bulk read.
    std::string CellTextDirect(std::int64_t column, std::int64_t row);

    // What the window of the workbook opened last shows: 1-based active sheet and the selected
    // range (A7 or A7:F7).
    struct ViewState {
        int activeSheet = 0;
        std::string selection;
        bool visible = false;
    };
    std::optional<ViewState> QueryView();

    // What the office holds: the documents it has loaded, its windows, how many of them show,
    // and whether one of them is the Start Center.
    struct OfficeState {
        int documents = 0;
        int windows = 0;
        int shownWindows = 0;
        bool startCenter = false;
    };
    std::optional<OfficeState> QueryOffice();

    // Sends a command (.uno:CloseWin, .uno:CloseDoc, ...) to the window of the workbook opened
    // last, as its menu or its keys would.
    bool SendCommand(const std::string& command);

    struct Stats {
        std::int64_t starts = 0;       // office processes started
        std::int64_t bulkReads = 0;    // sheets read in one call
        std::int64_t directReads = 0;  // cells read one by one
    };
    Stats GetStats() const;

    // Launcher process (and process group) of the running office; 0 when none runs.
    int OfficePid() const;
    // Name of the pipe the office listens on; it appears in the office's command line.
    std::string PipeName() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Ends every office started by this program at once. Async-signal-safe: call it from a handler
// of a fatal signal so that no office outlives the program.
void KillLibreOfficeProcessesNow();

}  // namespace tavolix
