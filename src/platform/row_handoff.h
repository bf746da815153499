// Hands a sheet's rows to another thread while the reader goes on parsing, for a core that would
// otherwise stay idle (a conversion with fewer files than jobs writes its lines there).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/workbook_reader.h"

namespace tavolix {

// A RowSink in front of `target`. The first rows go straight through; past kDirectRows the rows
// are copied in batches and `target` gets them, in the same order, on a thread of its own, so a
// small sheet costs no thread. Until Finish returns, `target` is called from that thread only.
class RowHandOff final : public RowSink {
  public:
    static constexpr std::uint32_t kDirectRows = 2048;

    // `enabled` false: every row goes straight through.
    RowHandOff(RowSink& target, bool enabled);
    // Drops what is still queued and joins the thread (after a failure of the reader).
    ~RowHandOff() override;
    RowHandOff(const RowHandOff&) = delete;
    RowHandOff& operator=(const RowHandOff&) = delete;

    void OnRow(std::uint32_t row, std::span<const CellValue> cells) override;
    // Waits until `target` has taken every row; rethrows what `target` threw on the other
    // thread (its later rows are dropped, as a direct call's exception would have ended the
    // reading).
    void Finish();

  private:
    struct Cell {
        std::uint32_t column;
        bool overflows;
        const char* lasting;  // the reader's own text, or nullptr for a copy at `offset`
        std::size_t offset;
        std::size_t length;
    };
    struct Batch {
        std::vector<std::uint32_t> rows;
        std::vector<std::size_t> rowEnds;  // end of each row's cells in `cells`
        std::vector<Cell> cells;
        std::string bytes;
        void Clear() {
            rows.clear();
            rowEnds.clear();
            cells.clear();
            bytes.clear();
        }
    };
    static constexpr std::size_t kBatchRows = 256;
    static constexpr std::size_t kBatchBytes = 256 * 1024;
    static constexpr std::size_t kMaxQueued = 4;

    void Send();
    void Consume();
    void Stop();

    RowSink& target_;
    bool enabled_;
    std::uint32_t direct_ = 0;
    Batch filling_;
    std::thread consumer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queued_;
    std::vector<Batch> spare_;  // emptied batches, kept for their capacity
    bool closing_ = false;      // no more batches will come
    bool failed_ = false;       // target threw; rows are dropped
    std::exception_ptr error_;
};

}  // namespace tavolix
