#include "cli/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "advanced/condition_scan.h"
#include "platform/folder_walk.h"
#include "platform/text_codec.h"
#include "search/address.h"
#include "search/model.h"
#include "search/search_run.h"

namespace tavolix {

namespace {

constexpr std::string_view kNoApplicationText =
    "你的计算机上没有安装EXCEL程序,请使用正式安装版的office或WPS软件";
constexpr std::string_view kEmptySearchText = "要寻找的内容不能为空";
constexpr std::string_view kNoFilesText = "要搜索的文件不能留空,请添加后再试";
// A terms file is a column of IDs; far beyond this it is surely not one.
constexpr std::uint64_t kMaxTermsFileBytes = 256ull << 20;

constexpr const char* kUsage =
    "usage:\n"
    "  tavolix search [--mode smart|normal] [--exact] [--ignore-case] [--single] [--whole-row]\n"
    "                 [--term T]... [--terms-file F] [--content TEXT] [--jobs N]\n"
    "                 [--format json|tsv] [--not-found] PATH...\n"
    "  tavolix conditions --scope cell|row --condition all|one|none|first [--ignore-case]\n"
    "                 [--term T]... [--content TEXT] [--format json|tsv] PATH...\n"
    "  tavolix cells [--backend table|automation] FILE\n"
    "  tavolix open FILE --sheet N --cell ADDRESS   (shows the cell until Enter or end of input)\n";

struct UsageError {
    std::string message;
};

void AppendJsonString(std::string& out, std::string_view s) {
    std::string_view text = s;
    std::string repaired;
    if (!IsValidUtf8(s)) {
        // Paths on this platform are bytes; show what cannot be UTF-8 as replacement characters.
        repaired = Gb18030ToUtf8(s);
        text = repaired;
    }
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void AppendTsvField(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

std::string FormatRow(const ResultRow& row, bool json) {
    std::string out;
    if (json) {
        const std::pair<const char*, const std::string*> fields[] = {
            {"index", &row.index},
            {"fileName", &row.fileName},
            {"filePath", &row.filePath},
            {"sheetRef", &row.sheetRef},
            {"cellRef", &row.cellRef},
            {"matchedText", &row.matchedText},
            {"contentText", &row.contentText}};
        out += '{';
        bool first = true;
        for (const auto& [key, value] : fields) {
            if (!first) out += ',';
            first = false;
            out += '"';
            out += key;
            out += "\":";
            AppendJsonString(out, *value);
        }
        out += "}\n";
    } else {
        for (const std::string* value : {&row.index, &row.fileName, &row.filePath, &row.sheetRef,
                                         &row.cellRef, &row.matchedText, &row.contentText}) {
            if (value != &row.index) out += '\t';
            AppendTsvField(out, *value);
        }
        out += '\n';
    }
    return out;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const auto& p : paths) {
        if (IsFolder(p))
            WalkFolderTree(
                p, [&](const std::string& path, const std::string&) { files.push_back(path); });
        else
            files.push_back(p);
    }
    return files;
}

std::optional<std::string> ReadTermsFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read terms file: " + path;
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    if (size > kMaxTermsFileBytes) {
        error = "terms file too large: " + path;
        return std::nullopt;
    }
    in.seekg(0);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
        error = "cannot read terms file: " + path;
        return std::nullopt;
    }
    // One term per line; the lines become separator-joined terms.
    std::string text = DecodeTextFile(bytes);
    std::string joined;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) {
            if (!joined.empty()) joined += TermSeparator;
            joined += line;
        }
        start = end + 1;
    }
    return joined;
}

// Starts the application the first time a file needs it; a failed start is not retried.
class LazyAutomation final : public AutomationBackend {
  public:
    explicit LazyAutomation(const AutomationFactory& factory) : factory_(factory) {}
    ~LazyAutomation() override {
        if (inner_ && started_) inner_->QuitApplication();
    }
    bool StartApplication() override {
        if (!tried_) {
            tried_ = true;
            if (factory_) inner_ = factory_();
            started_ = inner_ && inner_->StartApplication() && inner_->BindWorkbook();
        }
        return started_;
    }
    bool IsApplicationStarted() override { return started_ && inner_->IsApplicationStarted(); }
    bool BindWorkbook() override { return started_; }
    bool OpenWorkbook(const std::string& path) override {
        return StartApplication() && inner_->OpenWorkbook(path);
    }
    int SheetCount() override { return inner_->SheetCount(); }
    void SelectSheet(int n) override { inner_->SelectSheet(n); }
    std::string SheetName() override { return inner_->SheetName(); }
    UsedRange ReadUsedRange() override { return inner_->ReadUsedRange(); }
    std::string CellText(std::int64_t column, std::int64_t row) override {
        return inner_->CellText(column, row);
    }
    void CloseWorkbook() override { inner_->CloseWorkbook(); }
    bool ShowCell(int sheet, const std::string& range) override {
        return StartApplication() && inner_->ShowCell(sheet, range);
    }
    void QuitApplication() override {
        if (inner_ && started_) inner_->QuitApplication();
        started_ = false;
    }

  private:
    const AutomationFactory& factory_;
    std::unique_ptr<AutomationBackend> inner_;
    bool tried_ = false;
    bool started_ = false;
};

class Args {
  public:
    Args(int argc, char** argv, int first) : argv_(argv + first, argv + argc) {}
    bool Done() const { return pos_ >= argv_.size(); }
    std::string_view Next() { return argv_[pos_++]; }
    std::string Value(std::string_view option) {
        if (Done()) throw UsageError{std::string(option) + " needs a value"};
        return std::string(Next());
    }

  private:
    std::vector<std::string_view> argv_;
    std::size_t pos_ = 0;
};

// Streams result rows to standard output, numbered 1 … n, with a progress line on a terminal.
class RowWriter {
  public:
    RowWriter(bool json, std::size_t fileCount)
        : json_(json), files_(fileCount), progress_(::isatty(STDERR_FILENO) == 1) {}
    ~RowWriter() {
        if (progress_) std::fprintf(stderr, "\r\033[K");
        std::fflush(stdout);
    }

    SearchCallbacks Callbacks(std::vector<std::string>* collectMatched) {
        SearchCallbacks callbacks;
        if (progress_) {
            callbacks.status = [this](const std::string& text) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++started_;
                std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", std::min(started_, files_), files_,
                             text.c_str());
                std::fflush(stderr);
            };
        }
        callbacks.fileDone = [this, collectMatched](std::size_t, std::vector<ResultRow>& rows) {
            std::string chunk;
            for (auto& row : rows) {
                ++rows_;
                if (collectMatched) {
                    collectMatched->push_back(std::move(row.matchedText));
                    continue;
                }
                row.index = std::to_string(rows_);
                chunk += FormatRow(row, json_);
            }
            if (!chunk.empty()) {
                std::lock_guard<std::mutex> lock(mutex_);
                std::fwrite(chunk.data(), 1, chunk.size(), stdout);
            }
        };
        return callbacks;
    }
    std::size_t Rows() const { return rows_; }

  private:
    bool json_;
    std::size_t files_;
    bool progress_;
    std::mutex mutex_;
    std::size_t started_ = 0;
    std::size_t rows_ = 0;  // only the thread delivering rows touches it
};

// --format: true for json, false for tsv.
bool JsonFormat(const std::string& value) {
    if (value == "json") return true;
    if (value == "tsv") return false;
    throw UsageError{"unknown format: " + value};
}

int RunSearchCommand(Args& args, const AutomationFactory& factory) {
    SearchRequest request;
    std::vector<std::string> pieces;  // parts of the search text, in order
    std::vector<std::string> paths;
    std::vector<std::string> termsFiles;
    bool json = true, notFound = false;
    while (!args.Done()) {
        std::string_view a = args.Next();
        if (a == "--mode") {
            std::string m = args.Value(a);
            if (m == "smart")
                request.options.mode = SearchMode::Smart;
            else if (m == "normal")
                request.options.mode = SearchMode::Normal;
            else
                throw UsageError{"unknown mode: " + m};
        } else if (a == "--exact") {
            request.options.exactMatch = true;
        } else if (a == "--ignore-case") {
            request.options.ignoreCase = true;
        } else if (a == "--single") {
            request.options.singleSearch = true;
        } else if (a == "--whole-row") {
            request.options.wholeRow = true;
        } else if (a == "--term") {
            pieces.push_back(args.Value(a));
        } else if (a == "--terms-file") {
            termsFiles.push_back(args.Value(a));
        } else if (a == "--content") {
            pieces.push_back(args.Value(a));
        } else if (a == "--jobs") {
            std::string v = args.Value(a);
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != 0 || n < 1 || n > 256)
                throw UsageError{"--jobs takes a number from 1 to 256"};
            request.jobs = static_cast<int>(n);
        } else if (a == "--format") {
            json = JsonFormat(args.Value(a));
        } else if (a == "--not-found") {
            notFound = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            throw UsageError{"unknown option: " + std::string(a)};
        } else {
            paths.emplace_back(a);
        }
    }
    for (const auto& file : termsFiles) {
        std::string error;
        auto terms = ReadTermsFile(file, error);
        if (!terms) {
            std::cerr << "tavolix: " << error << '\n';
            return 2;
        }
        if (!terms->empty()) pieces.push_back(*terms);
    }
    std::string searchText;
    for (const auto& piece : pieces) {
        if (!searchText.empty()) searchText += TermSeparator;
        searchText += piece;
    }
    if (searchText.empty()) throw UsageError{std::string(kEmptySearchText)};
    if (paths.empty()) throw UsageError{std::string(kNoFilesText)};
    request.files = ExpandPaths(paths);
    request.terms = BuildSearchTerms(searchText, request.options.ignoreCase);

    LazyAutomation automation(factory);
    if (request.options.mode == SearchMode::Normal && !automation.StartApplication()) {
        std::cerr << "tavolix: " << kNoApplicationText << '\n';
        return 2;
    }

    std::vector<std::string> matched;  // for the not-found list
    std::size_t rows = 0;
    {
        RowWriter writer(json, request.files.size());
        StopFlag stop{false};
        RunSearchFiles(
            request, [] { return std::make_unique<ReaderTableBackend>(); }, &automation, stop,
            writer.Callbacks(notFound ? &matched : nullptr));
        rows = writer.Rows();
    }
    if (notFound) {
        std::vector<ResultRow> found(matched.size());
        for (std::size_t i = 0; i < matched.size(); ++i)
            found[i].matchedText = std::move(matched[i]);
        for (const auto& term : NotFoundList(searchText, found)) std::printf("%s\n", term.c_str());
    }
    return rows > 0 ? 0 : 1;
}

int RunConditionsCommand(Args& args, const AutomationFactory& factory) {
    ConditionRequest request;
    std::optional<ConditionScope> scope;
    std::optional<SearchCondition> condition;
    std::vector<std::string> pieces, paths;
    bool json = true;
    while (!args.Done()) {
        std::string_view a = args.Next();
        if (a == "--scope") {
            std::string v = args.Value(a);
            if (v == "cell")
                scope = ConditionScope::ByCell;
            else if (v == "row")
                scope = ConditionScope::ByRow;
            else
                throw UsageError{"unknown scope: " + v};
        } else if (a == "--condition") {
            std::string v = args.Value(a);
            if (v == "all")
                condition = SearchCondition::AllPresent;
            else if (v == "one")
                condition = SearchCondition::ExactlyOnePresent;
            else if (v == "none")
                condition = SearchCondition::NonePresent;
            else if (v == "first")
                condition = SearchCondition::FirstPresentOthersAbsent;
            else
                throw UsageError{"unknown condition: " + v};
        } else if (a == "--ignore-case") {
            request.ignoreCase = true;
        } else if (a == "--term" || a == "--content") {
            pieces.push_back(args.Value(a));
        } else if (a == "--format") {
            json = JsonFormat(args.Value(a));
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError{"unknown option: " + std::string(a)};
        } else {
            paths.emplace_back(a);
        }
    }
    if (!scope) throw UsageError{"--scope cell|row is required"};
    if (!condition) throw UsageError{"--condition all|one|none|first is required"};
    if (paths.empty()) throw UsageError{std::string(kNoFilesText)};
    for (const auto& piece : pieces) {
        if (!request.content.empty()) request.content += TermSeparator;
        request.content += piece;
    }
    request.terms = SplitContent(request.content);
    request.condition = *condition;
    // With no first term there is nothing to test the first condition against.
    if (request.terms.empty() && request.condition == SearchCondition::FirstPresentOthersAbsent)
        throw UsageError{"the condition first needs at least one term"};
    const std::vector<std::string> files = ExpandPaths(paths);
    // Without an application every file gets its open-failure row, as the window shows it.
    LazyAutomation automation(factory);
    std::size_t rows = 0;
    {
        RowWriter writer(json, files.size());
        StopFlag stop{false};
        RunConditionFiles(files, request, *scope, &automation, stop, writer.Callbacks(nullptr));
        rows = writer.Rows();
    }
    return rows > 0 ? 0 : 1;
}

void PrintCell(std::size_t sheet, std::string_view name, std::string_view cell,
               std::string_view text) {
    std::string out = "{\"sheet\":" + std::to_string(sheet) + ",\"name\":";
    AppendJsonString(out, name);
    out += ",\"cell\":";
    AppendJsonString(out, cell);
    out += ",\"text\":";
    AppendJsonString(out, text);
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

class CellPrinter final : public RowSink {
  public:
    CellPrinter(std::size_t sheet, const std::string& name) : sheet_(sheet), name_(name) {}
    void OnRow(std::uint32_t row, std::span<const CellValue> cells) override {
        for (const auto& c : cells)
            PrintCell(sheet_, name_, MakeCellAddress(c.column, row), c.text);
    }

  private:
    std::size_t sheet_;
    const std::string& name_;
};

int RunCellsCommand(Args& args, const AutomationFactory& factory) {
    bool automation = false;
    std::vector<std::string> files;
    while (!args.Done()) {
        std::string_view a = args.Next();
        if (a == "--backend") {
            std::string b = args.Value(a);
            if (b == "table")
                automation = false;
            else if (b == "automation")
                automation = true;
            else
                throw UsageError{"unknown backend: " + b};
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError{"unknown option: " + std::string(a)};
        } else {
            files.emplace_back(a);
        }
    }
    if (files.size() != 1) throw UsageError{"cells takes one FILE"};
    const std::string& path = files[0];
    if (!automation) {
        OpenResult opened = OpenWorkbookFile(path);
        if (!opened.reader) {
            std::cerr << "tavolix: " << path << ": " << ReadErrorName(opened.error.code)
                      << (opened.error.context.empty() ? "" : " (" + opened.error.context + ")")
                      << '\n';
            return 1;
        }
        int status = 0;
        const auto names = opened.reader->SheetNames();
        for (std::size_t s = 0; s < names.size(); ++s) {
            CellPrinter printer(s + 1, names[s]);
            SheetReadResult result = opened.reader->ReadSheet(s, printer);
            if (result.error) {
                std::cerr << "tavolix: " << path << ": sheet " << s + 1 << ": "
                          << ReadErrorName(result.error.code) << " (" << result.error.context
                          << ")\n";
                status = 1;
            }
        }
        return status;
    }
    LazyAutomation app(factory);
    if (!app.StartApplication()) {
        std::cerr << "tavolix: " << kNoApplicationText << '\n';
        return 2;
    }
    if (!app.OpenWorkbook(path)) {
        std::cerr << "tavolix: " << path << ": cannot open the workbook\n";
        return 1;
    }
    const int sheets = app.SheetCount();
    for (int s = 1; s <= sheets; ++s) {
        app.SelectSheet(s);
        const std::string name = app.SheetName();
        const UsedRange used = app.ReadUsedRange();
        for (std::int64_t row = used.firstRow; row <= used.lastRow; ++row)
            for (std::int64_t column = used.firstColumn; column <= used.lastColumn; ++column) {
                std::string text = app.CellText(column, row);
                if (!text.empty())
                    PrintCell(static_cast<std::size_t>(s), name, MakeCellAddress(column, row),
                              text);
            }
    }
    app.CloseWorkbook();
    return 0;
}

bool IsCellRange(std::string_view s) {
    // A1 or A1:F7: letters then digits, once or twice.
    auto cell = [](std::string_view c) {
        std::size_t i = 0;
        while (i < c.size() && ((c[i] >= 'A' && c[i] <= 'Z') || (c[i] >= 'a' && c[i] <= 'z'))) ++i;
        std::size_t letters = i;
        while (i < c.size() && c[i] >= '0' && c[i] <= '9') ++i;
        return letters > 0 && letters <= 3 && i > letters && i == c.size();
    };
    std::size_t colon = s.find(':');
    return colon == std::string_view::npos ? cell(s)
                                           : cell(s.substr(0, colon)) && cell(s.substr(colon + 1));
}

int RunOpenCommand(Args& args, const AutomationFactory& factory) {
    std::vector<std::string> files;
    long sheet = 1;
    std::string cell = "A1";
    while (!args.Done()) {
        std::string_view a = args.Next();
        if (a == "--sheet") {
            std::string v = args.Value(a);
            char* end = nullptr;
            sheet = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != 0 || sheet < 1 || sheet > 100000)
                throw UsageError{"--sheet takes a sheet number"};
        } else if (a == "--cell") {
            cell = args.Value(a);
            if (!IsCellRange(cell)) throw UsageError{"--cell takes an address such as B7 or A7:F7"};
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError{"unknown option: " + std::string(a)};
        } else {
            files.emplace_back(a);
        }
    }
    if (files.size() != 1) throw UsageError{"open takes one FILE"};
    LazyAutomation app(factory);
    if (!app.StartApplication()) {
        std::cerr << "tavolix: " << kNoApplicationText << '\n';
        return 2;
    }
    if (!app.OpenWorkbook(files[0]) || !app.ShowCell(static_cast<int>(sheet), cell)) {
        std::cerr << "tavolix: " << files[0] << ": cannot open the workbook at that sheet\n";
        return 1;
    }
    // The office lives as long as this command: it ends when the user is done looking.
    std::cerr << "tavolix: shown; press Enter to close\n";
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

}  // namespace

bool IsCliCommand(int argc, char**) { return argc >= 2; }

int RunCli(int argc, char** argv, const AutomationFactory& automation) {
    std::string_view cmd = argc >= 2 ? argv[1] : "";
    try {
        Args args(argc, argv, 2);
        if (cmd == "search") return RunSearchCommand(args, automation);
        if (cmd == "cells") return RunCellsCommand(args, automation);
        if (cmd == "conditions") return RunConditionsCommand(args, automation);
        if (cmd == "open") return RunOpenCommand(args, automation);
        if (cmd == "--help" || cmd == "help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        throw UsageError{"unknown command: " + std::string(cmd)};
    } catch (const UsageError& e) {
        std::cerr << "tavolix: " << e.message << " (tavolix --help shows the usage)\n";
        return 2;
    }
}

}  // namespace tavolix
