// tavolix convert: the window's conversion over files and folders, each text file named on
// standard output as it is finished.
#include "cli/convert_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cli/common_options.h"
#include "cli/json_writer.h"
#include "cli/lazy_automation.h"
#include "cli/search_paths.h"
#include "platform/path_text.h"
#include "records/convert.h"

namespace tavolix {

namespace {

// Converts spreadsheets into text files in one folder and reports each file as it is finished. Run
// checks the folder, expands the paths and hands the files to RunConversion, whose callbacks lead
// into a ConvertReport. The report prints finished files as JSON on standard output, and progress
// and problems on stderr, under one mutex. The returned summary, together with the paths that
// could not be read, then decides the exit code.
constexpr std::string_view kEncodings[] = {"gb18030", "utf-8"};

constexpr OptionDef kOutOption{
    .name = "--out",
    .value = "DIR",
    .help = "folder for the text files (it must exist; nothing in it is overwritten)",
    .kind = ValueKind::Text,
    .required = true,
};
constexpr OptionDef kEncodingOption{
    .name = "--encoding",
    .help = "of the text files: gb18030 (default, as the window writes them) or utf-8",
    .kind = ValueKind::Choice,
    .choices = kEncodings,
};

constexpr std::string_view kDetails =
    "PATHs are files or folders; a folder is walked as a whole tree, as tavolix search does.\n"
    "Each spreadsheet becomes NAME.txt in DIR (NAME_1.txt, NAME_2.txt, ... when that is taken),\n"
    "through the built-in reader, or LibreOffice when the reader cannot list its sheets. Each\n"
    "text file written is printed as {\"file\":\"...\",\"output\":\"...\"}, in file order.\n"
    "\n"
    "exit codes: 0 every file was converted in whole; 1 some path was missing, some file\n"
    "could not be read (in whole or in part) or had cells longer than 32767 characters\n"
    "(written cut to that length); 2 a usage error, or an output folder that cannot be\n"
    "written.\n";

// Why `folder` cannot take the text files; empty when it can.
std::string FolderProblem(const std::string& folder) {
    // stat follows symbolic links, so a link to a folder is accepted.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    // Creating files in a folder takes write permission, and reaching names inside it takes search
    // permission, so both are asked for.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return {};
}

void PrintOutput(const ConvertedFile& file) {
    std::string line;
    JsonWriter(line)
        .BeginObject()
        .PathField("file", file.path)
        .PathField("output", file.output)
        .EndObject();
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed for every file, so that a program reading the pipe learns of each one at once and a
    // following stderr message comes after its line.
    std::fflush(stdout);
}

// The progress line on a terminal, and what each file gave, in file order.
class ConvertReport {
  public:
    // Progress is shown only when stderr is a terminal, which keeps the control sequences out of
    // logs and pipes.
    explicit ConvertReport(std::size_t files)
        : files_(files), progress_(::isatty(STDERR_FILENO) == 1) {}

    // The callbacks capture this, so the report must stay in place until the conversion has
    // returned. Without a terminal the status callback is left empty.
    ConvertCallbacks Callbacks() {
        ConvertCallbacks callbacks;
        if (progress_) {
            callbacks.status = [this](const std::string& path) {
                // The same mutex guards fileDone and Finish, so the counter and the output of one
                // file are not mixed with another call's.
                std::lock_guard<std::mutex> lock(mutex_);
                ++started_;
                // The carriage return and the erase sequence overwrite the previous progress line.
                // The count is capped: a fourth call with 3 files shows [3/3], not [4/3].
                std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", std::min(started_, files_), files_,
                             PathText(path).c_str());
                std::fflush(stderr);
            };
        }
        callbacks.fileDone = [this](const ConvertedFile& file) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Clears the progress line first, or the next message would be appended to it.
            ClearProgress();
            switch (file.status) {
                case ConvertStatus::Converted:
                    PrintOutput(file);
                    // A converted file can be damaged and have cut cells at once; its output line
                    // is printed anyway, and each problem gets its own message.
                    if (file.damage)
                        std::fprintf(stderr, "tavolix: %s: read only in part: %s\n",
                                     PathText(file.path).c_str(),
                                     ReadErrorText(file.damage).c_str());
                    if (file.cutCells > 0)
                        std::fprintf(stderr,
                                     "tavolix: %s: %zu %s longer than %zu characters, written cut "
                                     "to that length (the first at %s)\n",
                                     PathText(file.path).c_str(), file.cutCells,
                                     file.cutCells == 1 ? "cell" : "cells", kMaxCellChars,
                                     file.firstCut.c_str());
                    break;
                case ConvertStatus::Missing:  // named with the paths, or gone since
                case ConvertStatus::Skipped:  // after a text file that could not be written
                    break;
                case ConvertStatus::Unreadable:
                    std::fprintf(stderr,
                                 "tavolix: %s: neither the reader nor LibreOffice could open it\n",
                                 PathText(file.path).c_str());
                    break;
                case ConvertStatus::WriteFailed:
                    std::fprintf(stderr, "tavolix: cannot write %s: %s\n",
                                 PathText(file.writeError.path).c_str(),
                                 file.writeError.reason.c_str());
                    break;
            }
        };
        return callbacks;
    }

    // Removes the last progress line, which would otherwise stay in front of whatever the terminal
    // shows next.
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        ClearProgress();
    }

  private:
    void ClearProgress() {
        if (progress_) std::fprintf(stderr, "\r\033[K");
    }

    std::size_t files_;
    bool progress_;
    std::mutex mutex_;
    std::size_t started_ = 0;
};

int Run(const ParsedArgs& parsed, const CommandContext& context) {
    const ConvertArgs args = ParseConvertArgs(parsed);
    // Checked before any path is walked, so an unusable folder ends the run before work is spent
    // on the files.
    if (std::string problem = FolderProblem(args.out); !problem.empty())
        throw CommandFailure{"cannot write to the output folder " + PathText(args.out) + ": " +
                             problem};

    ExpandedPaths expanded = ExpandPaths(args.paths);
    for (const auto& line : expanded.problems) std::fprintf(stderr, "tavolix: %s\n", line.c_str());

    ConvertRequest request;
    // The list is moved, so from here on request.files is the one to count; expanded.unreadable
    // keeps its value.
    request.files = std::move(expanded.files);
    request.folder = args.out;
    request.jobs = args.jobs;
    request.encoding = args.encoding;

    // Not started here, unlike in the conditions command, since LibreOffice is needed only for
    // files whose sheets the reader cannot list.
    LazyAutomation automation(context.automation);
    ConvertReport report(request.files.size());
    StopFlag stop{false};
    // Passes a function that makes a new reader on each call, rather than one reader, while the
    // automation object is a single one shared by address.
    const ConvertSummary summary = RunConversion(
        request, [] { return std::make_unique<ReaderTableBackend>(); }, &automation, stop,
        report.Callbacks());
    report.Finish();

    // A failed write outranks every other result. The report has already printed the reason, so no
    // count follows.
    if (summary.writeFailed) return 2;
    // Incomplete files are also part of summary.converted, so they are taken off again for the
    // message. With 10 files, 8 converted, 1 of them incomplete, and 2 unreadable, failed is 3 and
    // the line says 7 of 10. An unreadable path fails the run even when failed is 0.
    const std::size_t failed = summary.missing + summary.unreadable + summary.incomplete;
    if (failed > 0 || expanded.unreadable > 0) {
        std::fprintf(stderr, "tavolix: %zu of %zu files converted in whole\n",
                     summary.converted - summary.incomplete, request.files.size());
        return 1;
    }
    return 0;
}

}  // namespace

ConvertArgs ParseConvertArgs(const ParsedArgs& parsed) {
    ConvertArgs args;
    args.out = parsed.Value(kOutOption);
    // The required flag covers a missing option; an option given with an empty value is caught
    // here.
    if (args.out.empty()) throw UsageError{"--out needs a folder"};
    // Without --jobs this is 0, which lies below the option's minimum of 1 and so cannot be
    // mistaken for a number the user gave.
    args.jobs = static_cast<int>(parsed.Integer(kJobsOption, 0));
    args.encoding =
        parsed.Choice(kEncodingOption, 0) == 0 ? TextEncoding::Gb18030 : TextEncoding::Utf8;
    args.paths = parsed.operands;
    return args;
}

const Command& ConvertCommand() {
    static const Command command{
        .def =
            {
                .name = "convert",
                .summary = "Writes each spreadsheet's worksheets into a text file of a folder.",
                .operands = "PATH...",
                .minOperands = 1,
                .options = {&kOutOption, &kJobsOption, &kEncodingOption},
                .details = kDetails,
            },
        .run = Run,
    };
    return command;
}

}  // namespace tavolix
