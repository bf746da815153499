// Saving and opening a search record of 100,000 result rows, and exporting them:
//   record_bench [ROWS] [DIR]
// The baseline, measured in the same run, writes and reads the same number of bytes as plain
// files; the record's own costs (text conversion, line cipher, checks) are the ratio above it.
// The target: saving and opening 100,000 rows takes under 2 s together.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "records/record_file.h"
#include "records/result_export.h"

namespace fs = std::filesystem;
using tavolix::ResultRow;

namespace {

// Rows as a search over business tables gives them: Chinese names and texts, IDs, whole rows.
std::vector<ResultRow> MakeRows(std::size_t count) {
    // Each field is derived from the index alone, so every run builds the same rows. For i = 100
    // the file number is 100, the ID is ID1000100, the row is numbered 101, and the place is sheet
    // "2 (Sheet2)", cell B102.
    std::vector<ResultRow> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string file = "客户订单明细_" + std::to_string(i % 400) + ".xlsx";
        const std::string id = "ID" + std::to_string(1000000 + i);
        // Byte 0x05 stands between the cells of the row. It is a literal of its own because a hex
        // escape takes in every hex digit that follows, so "\x05" written together with "2024"
        // would be read as one escape. The modulo keeps the day between 1 and 28.
        std::string content = id + "\x05" + "张三丰" + "\x05" + "北京市海淀区中关村大街" +
                              std::to_string(i % 97) + "号" + "\x05" + "2024-03-" +
                              std::to_string(i % 28 + 1);
        if (i % 50 == 0) content += "\r\n第二行";  // a cell with a line break now and then
        rows.push_back(
            ResultRow{std::to_string(i + 1), file, "/srv/共享/报表/2024/" + file,
                      std::to_string(i % 3 + 1) + " (Sheet" + std::to_string(i % 3 + 1) + ")",
                      "B" + std::to_string(i % 5000 + 2), id, content});
    }
    return rows;
}

// Returns the shortest wall time in seconds of `runs` calls. The step is repeated as it stands, so
// it must be able to run again over its own output.
double Best(int runs, const std::function<void()>& step) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        step();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const fs::path dir =
        argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tavolix-record-bench";
    fs::create_directories(dir);
    const std::vector<ResultRow> rows = MakeRows(count);
    std::vector<std::string> files;
    // The same 400 paths that MakeRows spreads its rows over with i % 400; the two counts and the
    // path text have to change together.
    for (int i = 0; i < 400; ++i) {
        files.push_back("/srv/共享/报表/2024/客户订单明细_" + std::to_string(i) + ".xlsx");
    }
    const std::string record = (dir / "bench.tvrx").string();
    const std::string plain = (dir / "plain.bin").string();
    constexpr int kRuns = 3;

    std::string error;
    // An untimed first save: it stops the run early if the folder cannot be written, and its size
    // sets the length of the baseline files.
    if (!tavolix::WriteRecordFile(record, files, rows, &error)) {
        std::fprintf(stderr, "record_bench: cannot write %s: %s\n", record.c_str(), error.c_str());
        return 1;
    }
    const auto bytes = fs::file_size(record);
    const std::string blob(bytes, 'x');

    // The stream is closed when the lambda ends, inside the timed step, so writing out its buffer
    // is counted.
    const double plainWrite = Best(kRuns, [&] {
        std::ofstream out(plain, std::ios::binary | std::ios::trunc);
        out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    });
    // Allocating and filling the buffer is part of the time, as building the rows is when a record
    // is opened.
    const double plainRead = Best(kRuns, [&] {
        std::ifstream in(plain, std::ios::binary);
        std::string back(bytes, '\0');
        in.read(back.data(), static_cast<std::streamsize>(back.size()));
    });
    const double save = Best(kRuns, [&] { tavolix::WriteRecordFile(record, files, rows, &error); });
    std::size_t opened = 0;
    // The result is destroyed within the step, so freeing the rows is timed too; only the row
    // count outlives it.
    const double open = Best(kRuns, [&] {
        tavolix::RecordReadResult read = tavolix::ReadRecordFile(record);
        opened = read.record.rows.size();
    });
    // Timings are printed only if the last open gave back as many rows as were saved.
    if (opened != count) {
        std::fprintf(stderr, "record_bench: read %zu rows of %zu\n", opened, count);
        return 1;
    }
    double exports[3] = {};
    const tavolix::ExportFormat forms[3] = {tavolix::ExportFormat::Text, tavolix::ExportFormat::Csv,
                                            tavolix::ExportFormat::Xlsx};
    const char* names[3] = {"export.txt", "export.csv", "export.xlsx"};
    // `forms`, `names` and `exports` share one index, and the last printf relies on that order.
    // Each export runs once, so its figure is a single sample, not a best of three.
    for (int f = 0; f < 3; ++f) {
        exports[f] = Best(
            1, [&] { tavolix::ExportResults(forms[f], (dir / names[f]).string(), rows, &error); });
    }

    std::printf("rows: %zu, record: %.1f MB\n", count, static_cast<double>(bytes) / 1e6);
    std::printf("baseline: plain write %.3f s, plain read %.3f s\n", plainWrite, plainRead);
    std::printf("save record: %.3f s (%.1fx the plain write)\n", save, save / plainWrite);
    std::printf("open record: %.3f s (%.1fx the plain read)\n", open, open / plainRead);
    // Adds the best save and the best open, which may come from different rounds.
    std::printf("save + open: %.3f s (target < 2 s: %s)\n", save + open,
                save + open < 2.0 ? "met" : "NOT MET");
    std::printf("export: text %.3f s, csv %.3f s, xlsx %.3f s\n", exports[0], exports[1],
                exports[2]);
    fs::remove_all(dir);
    return 0;
}
