// Term import of a 100,000 × 10 sheet: load and clean-up times against baselines measured in the
// same run:
//   import_bench [CORPUS_DIR]
// - load through LibreOffice (open, used area, one export of the shown texts, close) against the
//   office's own open and close of the same workbook;
// - load through the in-process workbook reader;
// - each clean-up over the 1,000,000 cells against copying the grid;
// - with the windows built: the grid's model taking the table, the view scrolled to the end, and
//   a clean-up repainted.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "import/import_source.h"
#include "import/import_table.h"
#include "support/xlsx_builder.h"

#ifdef TAVOLIX_HAVE_OFFICE
#include "platform/office/libreoffice_backend.h"
#endif
#ifdef TAVOLIX_HAVE_GUI
#include <QApplication>
#include <QScrollBar>
#include <QTreeView>

#include "import/ui/import_models.h"
#endif

namespace fs = std::filesystem;
using tavolix::ImportLoadError;
using tavolix::ImportTable;

namespace {

// Measures how long a sheet of 1,000,000 cells takes to load into an ImportTable, to clean up and,
// with the windows built, to show, keeping the fastest of kRuns runs. main creates the workbook if
// it is missing, loads it with the in-process reader and then, where LibreOffice is built in and
// starts, through the office. The table the reader fills is the common source of all later
// measures: the plain copy, which is the baseline, the three clean-ups and the grid view. It must
// therefore keep its original texts until the end.
constexpr int kRows = 100000;
constexpr int kColumns = 10;
constexpr int kRuns = 3;

// IDs with a prefix and a dash inside, as exported ID lists have them: every clean-up has work.
std::string Cell(int r, int c) {
    // Row 1, column 3 gives 7 + 3 = 10 and the text NO-0000010-3. The number alone can repeat, as
    // in row 1, column 7 and row 2, column 0, which both have 14, but the column at the end keeps
    // the texts apart.
    char buf[32];
    std::snprintf(buf, sizeof buf, "NO-%07d-%d", r * 7 + c, c);
    return buf;
}

std::string MakeBook(const fs::path& root) {
    const fs::path path = root / "import-100000x10.xlsx";
    // Only the file's existence is checked, so after a change to Cell, kRows or kColumns the old
    // workbook has to be deleted to take effect.
    if (fs::exists(path)) return path.string();
    fs::create_directories(root);
    std::fprintf(stderr, "generating %s\n", path.c_str());
    std::string data;
    // An estimate of 60 bytes a cell, which spares the string repeated regrowth up to its tens of
    // megabytes.
    data.reserve(static_cast<std::size_t>(kRows) * kColumns * 60);
    for (int r = 1; r <= kRows; ++r) {
        const std::string rs = std::to_string(r);
        data += "<row r=\"" + rs + "\">";
        for (int c = 0; c < kColumns; ++c) {
            // One letter names the column, which limits kColumns to 26.
            data += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + rs +
                    "\" t=\"inlineStr\"><is><t>" + Cell(r, c) + "</t></is></c>";
        }
        data += "</row>";
    }
    tavolix::testing::XlsxLayout layout;
    layout.sheets.push_back({"IDs", std::move(data)});
    tavolix::testing::WriteBytes(path.string(), tavolix::testing::BuildXlsx(layout));
    return path.string();
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// `measure` returns the seconds it timed itself, so whatever it prepares before starting its clock
// is not counted. The fastest run is the one least disturbed by other work on the machine.
template <class F>
double Best(F&& measure) {
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) best = std::min(best, measure());
    return best;
}

// Adds the same texts as MakeBook in the same order, row by row, so the table can stand in for the
// loaded one.
ImportTable Synthetic() {
    ImportTable table;
    table.Reset(kColumns);
    table.Reserve(static_cast<std::size_t>(kRows) * kColumns, 0);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 0; c < kColumns; ++c) table.AddCell(Cell(r, c));
    return table;
}

// The highest value so far, in kilobytes; it does not fall when memory is released.
long MaxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TAVOLIX_HAVE_GUI
    // Has to be set before the QApplication is constructed, because that is when Qt chooses its
    // platform. With offscreen no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#endif
    const fs::path root =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "tavolix-bench-corpus";
    const std::string book = MakeBook(root);
    std::printf("sheet: %d rows x %d columns (%d cells)\n", kRows, kColumns, kRows * kColumns);

    // Declared outside the measure, so the table of the last run remains for the steps below.
    ImportTable loaded;
    const double reader = Best([&] {
        const auto start = std::chrono::steady_clock::now();
        if (tavolix::LoadSheetWithReader(book, loaded) != ImportLoadError::None) {
            std::fprintf(stderr, "the workbook reader cannot read %s\n", book.c_str());
        }
        return Seconds(start);
    });
    std::printf("load, workbook reader:        %7.3f s\n", reader);

#ifdef TAVOLIX_HAVE_OFFICE
    tavolix::LibreOfficeBackend office;
    // The start lies outside both timings. When it fails, the measure is skipped with the office's
    // own message and the rest still runs.
    if (office.StartApplication()) {
        double officeOwn = 1e300, officeLoad = 1e300;
        // Both sides are timed in the same round on the same workbook, so a change in the
        // machine's load touches both.
        for (int i = 0; i < kRuns; ++i) {
            auto start = std::chrono::steady_clock::now();
            office.OpenWorkbook(book);
            office.CloseWorkbook();
            officeOwn = std::min(officeOwn, Seconds(start));
            start = std::chrono::steady_clock::now();
            ImportTable table;
            const ImportLoadError error = tavolix::LoadSheetSource(office, book, table);
            officeLoad = std::min(officeLoad, Seconds(start));
            if (error != ImportLoadError::None) std::fprintf(stderr, "office load failed\n");
        }
        std::printf("load, office's own open+close: %6.3f s\n", officeOwn);
        // With 2 s for the office's own open and close and 3 s for the load, this prints 1.50 x.
        std::printf("load, through the office:     %7.3f s  (%.2f x the office's own)\n",
                    officeLoad, officeLoad / officeOwn);
        office.QuitApplication();
    } else {
        std::printf("load, through the office:     skipped (%s)\n", office.LastError().c_str());
    }
#endif

    // After a load with the wrong number of cells the generated table takes over, so the figures
    // below refer to 1,000,000 cells either way.
    if (loaded.CellCount() != static_cast<std::size_t>(kRows) * kColumns) loaded = Synthetic();
    std::size_t copiedCells = 0;
    const double copy = Best([&] {
        const auto start = std::chrono::steady_clock::now();
        ImportTable copied = loaded;
        const double s = Seconds(start);
        copiedCells += copied.CellCount();  // used, so the copy is made
        return s;
    });
    // copiedCells adds up all runs, so 3,000,000 over 3 runs prints as 1,000,000.
    std::printf("grid copy (baseline):         %7.4f s  (%zu cells)\n", copy, copiedCells / kRuns);
    struct Step {
        const char* name;
        // A pointer to the member function lets one loop time all three clean-ups; each returns
        // how many cells it changed.
        std::size_t (ImportTable::*op)(std::string_view);
        const char* text;
    };
    // Every text starts with "NO-", but only those of column 3 end in "-3", so the suffix can
    // match just a tenth of the cells.
    const Step steps[] = {{"prefix \"NO-\"", &ImportTable::StripPrefix, "NO-"},
                          {"inner \"-\"", &ImportTable::StripInner, "-"},
                          {"suffix \"-3\"", &ImportTable::StripSuffix, "-3"}};
    for (const Step& step : steps) {
        std::size_t changed = 0;
        const double s = Best([&] {
            // A fresh copy for each run, made before the clock starts: on a table already cleaned
            // the next run would find nothing to strip.
            ImportTable table = loaded;
            const auto start = std::chrono::steady_clock::now();
            changed = (table.*step.op)(step.text);
            return Seconds(start);
        });
        std::printf(
            "clean-up %-14s %7.4f s  (%.2f x the copy; %zu cells changed; target < 0.5 s)\n",
            step.name, s, s / copy, changed);
    }

#ifdef TAVOLIX_HAVE_GUI
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.resize(664, 392);
    tavolix::ImportGridModel model;
    view.setModel(&model);
    view.show();
    // Handles the events of the first showing now, so that they do not count in the first measure.
    QCoreApplication::processEvents();
    const double shown = Best([&] {
        const auto start = std::chrono::steady_clock::now();
        model.SetTable(loaded);
        view.scrollToBottom();
        // repaint draws at once instead of queueing the work, and processEvents then finishes what
        // is still pending before the clock is read.
        view.repaint();
        QCoreApplication::processEvents();
        return Seconds(start);
    });
    std::printf("grid: table into the view, scrolled to the end: %.4f s\n", shown);
    const double cleaned = Best([&] {
        // Puts the uncleaned table back before each run. The events it causes are handled before
        // the clock starts, so they are not charged to the clean-up.
        model.SetTable(loaded);
        QCoreApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        model.Apply(tavolix::ImportGridModel::CleanUp::Inner, "-");
        view.repaint();
        QCoreApplication::processEvents();
        return Seconds(start);
    });
    std::printf("grid: inner clean-up with repaint: %.4f s\n", cleaned);
#endif
    // The peak of the whole process up to here, including the building of the workbook in a run
    // that had to create it.
    std::printf("peak memory: %.1f MB\n", static_cast<double>(MaxRssKb()) / 1024.0);
    return 0;
}
