// Batch conversion: the per-file writers over both back ends and the parallel file loop.
#include "records/convert.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/row_handoff.h"
#include "platform/zip_archive.h"
#include "search/address.h"

namespace tavolix {

namespace {

constexpr std::string_view kHeaderRule = "*-*-*-*-*-*-*-*-*-*-*-*-*-*";
constexpr std::string_view kSheetEnd = "\r\n\r\n\r\n";

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Grants the right to take an output name to one file at a time, in list order.
class NameTurns {
  public:
    void Wait(std::size_t index) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return next_ == index; });
    }
    void Pass(std::size_t index) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            next_ = index + 1;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
};

// A file's turn, passed on when released or left, whatever happens in between. Every file that
// is started takes and passes its turn exactly once, and files start in list order, so the
// wait always ends: the file holding the turn waits for nothing but the automation lock, whose
// holder has had its turn already.
class Turn {
  public:
    Turn(NameTurns& turns, std::size_t index) : turns_(turns), index_(index) { turns_.Wait(index); }
    ~Turn() { Release(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    void Release() {
        if (held_) turns_.Pass(index_);
        held_ = false;
    }

  private:
    NameTurns& turns_;
    std::size_t index_;
    bool held_ = true;
};

// What the workers of one run share.
struct RunShared {
    const ConvertRequest& request;
    NameTurns turns;
    // The suffix to try first for each output name; read and written by the turn's holder only.
    std::map<std::string, int> suffixes;
    AutomationBackend* automation = nullptr;
    std::mutex automationMutex;
    bool automationTried = false;     // a start that failed is not tried again for every file
    std::atomic<bool> halted{false};  // a text file could not be written
    // Fewer files than jobs: the idle cores inflate ahead of the reader and write the lines.
    bool spareCores = false;
};

// Hands finished files on in list order, whatever order the workers finish them in.
class OrderedDelivery {
  public:
    explicit OrderedDelivery(const ConvertCallbacks& callbacks) : callbacks_(callbacks) {}

    void Done(ConvertedFile file) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t index = file.index;
        waiting_.emplace(index, std::move(file));
        while (!waiting_.empty() && waiting_.begin()->first == next_) {
            if (callbacks_.fileDone) callbacks_.fileDone(waiting_.begin()->second);
            waiting_.erase(waiting_.begin());
            ++next_;
        }
    }

  private:
    const ConvertCallbacks& callbacks_;
    std::mutex mutex_;
    std::map<std::size_t, ConvertedFile> waiting_;
    std::size_t next_ = 0;
};

// Rows of one worksheet as they stream from the reader: each becomes its line in the spool.
class SheetLines final : public RowSink {
  public:
    SheetLines(TextEncoder& encoder, SheetSpool& spool) : encoder_(encoder), spool_(spool) {}

    void OnRow(std::uint32_t row, std::span<const CellValue> cells) override {
        std::string& line = spool_.BeginRow();
        std::uint32_t field = 0;
        for (const CellValue& cell : cells) {
            if (cell.overflows && cutCells_++ == 0) firstCut_ = MakeCellAddress(cell.column, row);
            for (; field + 1 < cell.column; ++field) line += '\x01';
            if (cell.lasting && encoder_.Converts() && cell.text.size() <= kMaxEncodedSize)
                line += Encoded(cell.text);
            else
                encoder_.Append(cell.text, line);
            line += '\x01';
            // A column out of order keeps its text in the next field rather than losing it.
            field = std::max(field + 1, cell.column);
        }
        spool_.EndRow(row, field);
    }

    // Cells the reader gave cut to kMaxCellChars characters, and the address of the first.
    std::size_t CutCells() const { return cutCells_; }
    const std::string& FirstCut() const { return firstCut_; }

  private:
    // A shared string repeats through a sheet: it is converted once, found again by where it
    // lies, which stays put while the workbook is open (so the table lives for one sheet).
    // Short ones only, which are most of them, so that the table stays small.
    static constexpr std::size_t kMaxEncodedSize = 256;
    const std::string& Encoded(std::string_view text) {
        // Sets of four, so that a few strings falling on one set do not keep evicting each other.
        constexpr unsigned kSetBits = 9;
        constexpr std::size_t kWays = 4;
        if (encoded_.empty()) encoded_.resize(kWays << kSetBits);
        const auto at = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text.data()));
        const std::size_t set = ((at * 0x9E3779B97F4A7C15ull) >> (64 - kSetBits)) * kWays;
        for (std::size_t way = 0; way < kWays; ++way) {
            Slot& slot = encoded_[set + way];
            if (slot.text == text.data() && slot.size == text.size()) return slot.bytes;
        }
        Slot& slot = encoded_[set + (victim_++ % kWays)];
        slot.bytes.clear();
        encoder_.Append(text, slot.bytes);
        slot.text = text.data();
        slot.size = text.size();
        return slot.bytes;
    }

    struct Slot {
        const char* text = nullptr;
        std::size_t size = 0;
        std::string bytes;
    };

    TextEncoder& encoder_;
    SheetSpool& spool_;
    std::size_t cutCells_ = 0;
    std::string firstCut_;
    std::vector<Slot> encoded_;
    std::size_t victim_ = 0;
};

// One worker's means of converting files, one at a time.
class FileConverter {
  public:
    FileConverter(RunShared& shared, TableQueryBackend& table)
        : shared_(shared),
          table_(table),
          encoder_(shared.request.encoding),
          spool_(shared.request.folder, shared.request.spoolMemoryBytes) {}

    ConvertedFile Convert(std::size_t index, const std::string& path) {
        ConvertedFile result;
        result.index = index;
        result.path = path;
        OutputFile out;
        bool tableOpen = false;
        try {
            if (!FileExists(path)) {
                Turn turn(shared_.turns, index);
                result.status = ConvertStatus::Missing;
                return result;
            }
            std::vector<std::string> names;
            tableOpen = table_.ListSheets(path, names);
            if (tableOpen) {
                ByTable(path, names, out, result);
                tableOpen = false;
                table_.CloseQuery();
            } else {
                ByAutomation(index, path, out, result);
            }
        } catch (const std::exception&) {
            // Out of memory on a monstrous file, or a back end giving up: no output is left
            // half written, and the file counts as one that could not be read.
            out.Discard();
            if (tableOpen) table_.CloseQuery();
            result.status = ConvertStatus::Unreadable;
            result.output.clear();
            return result;
        }
        return result;
    }

  private:
    // Called with the turn held. False when no name could be created, or when the run has
    // ended with a text file that could not be written.
    bool Claim(const std::string& path, OutputFile& out, ConvertedFile& result) {
        if (shared_.halted) {
            result.status = ConvertStatus::Skipped;
            return false;
        }
        const std::string name = FileNameOf(path);
        int& suffix = shared_.suffixes[name];
        if (!out.CreateExclusive(shared_.request.folder, name, suffix)) {
            WriteFailed(out.Error(), out, result);
            return false;
        }
        ++suffix;
        result.output = out.Path();
        return true;
    }

    void WriteHeader(OutputFile& out, std::string_view sheetName) {
        text_.clear();
        encoder_.Append(SheetHeaderLine(sheetName), text_);
        out.Write(text_);
    }

    // Later files are not started, and those waiting for their turn take no name.
    void WriteFailed(const WriteError& error, OutputFile& out, ConvertedFile& result) {
        shared_.halted = true;
        result.status = ConvertStatus::WriteFailed;
        result.writeError = error;
        out.Discard();
        result.output.clear();
    }

    void Finish(OutputFile& out, ConvertedFile& result) {
        if (out.Close()) {
            result.status = ConvertStatus::Converted;
            return;
        }
        WriteFailed(out.Error(), out, result);
    }

    void ByTable(const std::string& path, const std::vector<std::string>& names, OutputFile& out,
                 ConvertedFile& result) {
        {
            Turn turn(shared_.turns, result.index);
            if (!Claim(path, out, result)) return;
        }
        for (std::size_t s = 0; s < names.size() && !out.Error(); ++s) {
            WriteHeader(out, names[s]);
            SheetLines lines(encoder_, spool_);
            RowHandOff handOff(lines, shared_.spareCores);
            SheetReadResult read = table_.RunSheetQuery(s, handOff);
            handOff.Finish();
            if (read.error && !result.damage) result.damage = read.error;
            if (lines.CutCells() > 0 && result.cutCells == 0)
                result.firstCut = names[s] + "!" + lines.FirstCut();
            result.cutCells += lines.CutCells();
            const std::uint32_t rows = std::max(read.extent.rows, spool_.LastRow());
            const std::uint32_t fields = std::max(read.extent.columns, spool_.MaxFields());
            if (!spool_.WriteTo(out, rows, fields)) {
                // Named by the text file it was on its way to, not the folder it spilled into.
                WriteError error = spool_.Error();
                error.path = out.Path();
                WriteFailed(error, out, result);
                return;
            }
            out.Write(kSheetEnd);
        }
        Finish(out, result);
    }

    bool AutomationReady() {
        AutomationBackend* app = shared_.automation;
        if (!app) return false;
        if (app->IsApplicationStarted()) return true;
        if (shared_.automationTried) return false;
        shared_.automationTried = true;
        return app->StartApplication();
    }

    void ByAutomation(std::size_t index, const std::string& path, OutputFile& out,
                      ConvertedFile& result) {
        result.throughOffice = true;
        // The turn is taken before the application's lock, never the other way round.
        Turn turn(shared_.turns, index);
        std::lock_guard<std::mutex> lock(shared_.automationMutex);
        AutomationBackend* app = shared_.automation;
        if (shared_.halted) {
            result.status = ConvertStatus::Skipped;
            return;
        }
        if (!AutomationReady() || !app->OpenWorkbook(path)) {
            result.status = ConvertStatus::Unreadable;
            return;
        }
        if (!Claim(path, out, result)) {
            app->CloseWorkbook();
            return;
        }
        turn.Release();
        try {
            const int sheets = app->SheetCount();
            for (int s = 1; s <= sheets && !out.Error(); ++s) {
                app->SelectSheet(s);
                const UsedRange used = app->ReadUsedRange();
                WriteHeader(out, app->SheetName());
                for (std::int64_t row = used.firstRow; row <= used.lastRow && !out.Error(); ++row) {
                    // Its empty texts are no conversion: the file could not be read.
                    if (app->WorkbookLost()) throw std::runtime_error("the office went away");
                    text_.clear();
                    for (std::int64_t column = used.firstColumn; column <= used.lastColumn;
                         ++column) {
                        encoder_.Append(app->CellText(column, row), text_);
                        text_ += '\x01';
                    }
                    text_ += "\r\n";
                    out.Write(text_);
                }
                out.Write(kSheetEnd);
            }
            if (app->WorkbookLost()) throw std::runtime_error("the office went away");
        } catch (...) {
            app->CloseWorkbook();
            throw;
        }
        app->CloseWorkbook();
        Finish(out, result);
    }

    RunShared& shared_;
    TableQueryBackend& table_;
    TextEncoder encoder_;
    SheetSpool spool_;
    std::string text_;
};

}  // namespace

std::string SheetHeaderLine(std::string_view sheetName) {
    std::string line;
    line.reserve(kHeaderRule.size() * 2 + sheetName.size() + 6);
    line += kHeaderRule;
    line += "  ";
    line += sheetName;
    line += "  ";
    line += kHeaderRule;
    line += "\r\n";
    return line;
}

ConvertSummary RunConversion(const ConvertRequest& request, const TableBackendFactory& tableFactory,
                             AutomationBackend* automation, StopFlag& stop,
                             const ConvertCallbacks& callbacks) {
    ConvertSummary summary;
    const std::size_t count = request.files.size();
    const int jobs = RunJobs(request.jobs, count);

    TextEncoder probe(request.encoding);  // a missing converter fails here, not on a worker
    RunShared shared{request, {}, {}, automation, {}, false, {false}};
    shared.spareCores = WantedJobs(request.jobs) > jobs;
    OrderedDelivery delivery(callbacks);
    std::mutex counterMutex;
    std::size_t nextFile = 0;

    auto worker = [&]() {
        ZipReader::InflateAheadScope ahead(shared.spareCores);
        std::unique_ptr<TableQueryBackend> table = tableFactory();
        FileConverter converter(shared, *table);
        for (;;) {
            std::size_t index;
            {
                // Read under the lock that hands out files, so the files started form a prefix
                // of the list: every turn before a started file's is taken and passed.
                std::lock_guard<std::mutex> lock(counterMutex);
                if (nextFile >= count || shared.halted) return;
                if (stop.load()) {
                    summary.stopped = true;
                    return;
                }
                index = nextFile++;
            }
            const std::string& path = request.files[index];
            if (callbacks.status) callbacks.status(path);
            ConvertedFile file = converter.Convert(index, path);
            {
                std::lock_guard<std::mutex> lock(counterMutex);
                switch (file.status) {
                    case ConvertStatus::Converted:
                        ++summary.converted;
                        if (file.damage || file.cutCells > 0) ++summary.incomplete;
                        break;
                    case ConvertStatus::Missing:
                        ++summary.missing;
                        break;
                    case ConvertStatus::Unreadable:
                        ++summary.unreadable;
                        break;
                    case ConvertStatus::WriteFailed:
                        summary.writeFailed = true;
                        break;
                    case ConvertStatus::Skipped:
                        break;
                }
            }
            delivery.Done(std::move(file));
        }
    };

    if (jobs <= 1) {
        worker();
    } else {
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(jobs));
        for (int i = 0; i < jobs; ++i) threads.emplace_back(worker);
        for (auto& t : threads) t.join();
    }
    return summary;
}

}  // namespace tavolix
