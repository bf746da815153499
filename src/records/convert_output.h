// The files a conversion writes: the text encoder, the exclusively created output file and the
// spool that holds a worksheet's rows until its field count is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavolix {

enum class TextEncoding { Gb18030, Utf8 };

// UTF-8 in, the chosen encoding out. Holds a converter of its own: one per thread.
class TextEncoder {
  public:
    explicit TextEncoder(TextEncoding encoding);
    ~TextEncoder();
    TextEncoder(const TextEncoder&) = delete;
    TextEncoder& operator=(const TextEncoder&) = delete;

    // Appends `text` encoded to `out`. A byte that is no part of valid UTF-8 becomes "?".
    void Append(std::string_view text, std::string& out);
    // Whether texts are converted (not only checked and copied).
    bool Converts() const { return cd_ != nullptr; }

  private:
    void AppendConverted(std::string_view run, std::string& out);

    TextEncoding encoding_;
    void* cd_ = nullptr;  // iconv_t; null for UTF-8
};

// Why creating or writing a file failed: the path and the system's reason.
struct WriteError {
    std::string path;
    std::string reason;
    explicit operator bool() const { return !path.empty(); }
};

// A file written through a buffer of its own. The first failure is kept; later writes do nothing.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates `name`, then `name` with "_1", "_2", ... put before its last ".txt", in `folder`,
    // each exclusively (O_EXCL), so that no existing file is overwritten and two writers never
    // take the same name. `firstSuffix` (0: none) is where the search starts; it is left at the
    // suffix taken. False, with Error() set, when a name cannot be created for another reason
    // than that it exists.
    bool CreateExclusive(const std::string& folder, const std::string& name, int& firstSuffix);

    void Write(std::string_view bytes);
    void Write(char c, std::size_t count);
    // Flushes and closes; false when any write failed.
    bool Close();
    // Closes and deletes the file (an output that could not be completed).
    void Discard();

    const std::string& Path() const { return path_; }
    const WriteError& Error() const { return error_; }

  private:
    void Flush();
    void Fail(int err);

    int fd_ = -1;
    std::string path_;
    std::string buffer_;
    WriteError error_;
};

// The name an output file takes at `suffix` (0: none): "x.xls.txt", "x.xls_1.txt", ...
std::string OutputFileName(std::string_view fileName, int suffix);

// The lines of one worksheet, kept until its last row has come: only then is the number of
// fields every line must have known. Kept in memory up to a bound, then in an unnamed file in
// the output folder, so memory does not grow with the sheet.
class SheetSpool {
  public:
    // `spillFolder`: where the unnamed file goes; `memoryBytes`: how much stays in memory.
    SheetSpool(std::string spillFolder, std::size_t memoryBytes);
    ~SheetSpool();
    SheetSpool(const SheetSpool&) = delete;
    SheetSpool& operator=(const SheetSpool&) = delete;

    // Starts a line: append each field's encoded text followed by code 1 to the buffer
    // returned, then call EndRow.
    std::string& BeginRow();
    // Ends the line begun last: sheet row `row`, with `fields` fields. Rows should come in
    // ascending order; one that does not is written where it came, after the rows before it.
    void EndRow(std::uint32_t row, std::uint32_t fields);
    void AddRow(std::uint32_t row, std::uint32_t fields, std::string_view text) {
        BeginRow() += text;
        EndRow(row, fields);
    }

    std::uint32_t LastRow() const { return lastRow_; }
    std::uint32_t MaxFields() const { return maxFields_; }

    // Writes rows 1 to `rows` with `fields` fields each (empty rows and missing fields as bare
    // code-1 characters), each line ended by CR LF, and empties the spool for the next sheet.
    // False, with Error() set, when the spill file failed.
    bool WriteTo(OutputFile& out, std::uint32_t rows, std::uint32_t fields);
    const WriteError& Error() const { return error_; }

  private:
    void Spill();
    void Reset();

    std::string spillFolder_;
    std::size_t memoryBytes_;
    std::string memory_;  // records: row, fields, length (little-endian u32 each), then the text
    std::size_t rowStart_ = 0;  // where the record begun last starts in memory_
    int spillFd_ = -1;
    std::uint64_t spilled_ = 0;
    std::uint32_t lastRow_ = 0;
    std::uint32_t maxFields_ = 0;
    WriteError error_;
};

}  // namespace tavolix
