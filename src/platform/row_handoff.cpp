// Rows copied into batches and taken on a second thread, in the reader's order.
#include "platform/row_handoff.h"

#include <utility>

namespace tavolix {

RowHandOff::RowHandOff(RowSink& target, bool enabled) : target_(target), enabled_(enabled) {}

RowHandOff::~RowHandOff() { Stop(); }

void RowHandOff::OnRow(std::uint32_t row, std::span<const CellValue> cells) {
    if (!consumer_.joinable()) {
        if (!enabled_ || direct_ < kDirectRows) {
            ++direct_;
            target_.OnRow(row, cells);
            return;
        }
        consumer_ = std::thread([this] { Consume(); });
    }
    // A reader's row holds its texts end to end, as a rule: a run of texts that follow one
    // another without a gap is copied in one go. Only exact neighbours are joined, since texts
    // from different buffers may lie close together with other memory between them. Lasting
    // texts are not copied at all.
    const char* runBegin = nullptr;
    const char* runEnd = nullptr;
    std::size_t runAt = 0;
    auto flushRun = [&] {
        if (runBegin) filling_.bytes.append(runBegin, static_cast<std::size_t>(runEnd - runBegin));
    };
    for (const CellValue& cell : cells) {
        Cell& c = filling_.cells.emplace_back();
        c.column = cell.column;
        c.overflows = cell.overflows;
        c.length = cell.text.size();
        c.lasting = nullptr;
        c.offset = 0;
        if (cell.lasting) {
            c.lasting = cell.text.data();
        } else if (!cell.text.empty()) {
            const char* begin = cell.text.data();
            if (begin != runEnd) {
                flushRun();
                runBegin = runEnd = begin;
                runAt = filling_.bytes.size();
            }
            c.offset = runAt + static_cast<std::size_t>(begin - runBegin);
            runEnd = begin + cell.text.size();
        }
    }
    flushRun();
    filling_.rows.push_back(row);
    filling_.rowEnds.push_back(filling_.cells.size());
    if (filling_.rows.size() >= kBatchRows || filling_.bytes.size() >= kBatchBytes) Send();
}

void RowHandOff::Send() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_.size() < kMaxQueued || failed_; });
    if (failed_) {
        filling_.Clear();
        return;
    }
    queued_.push_back(std::move(filling_));
    if (spare_.empty()) {
        filling_ = Batch{};
    } else {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
    }
    changed_.notify_all();
}

void RowHandOff::Consume() {
    std::vector<CellValue> values;
    for (;;) {
        Batch batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !queued_.empty() || closing_; });
            if (queued_.empty()) return;
            batch = std::move(queued_.front());
            queued_.pop_front();
            changed_.notify_all();
        }
        try {
            std::size_t cell = 0;
            for (std::size_t r = 0; r < batch.rows.size(); ++r) {
                values.clear();
                for (; cell < batch.rowEnds[r]; ++cell) {
                    const Cell& c = batch.cells[cell];
                    const char* text = c.lasting ? c.lasting : batch.bytes.data() + c.offset;
                    values.push_back({c.column, std::string_view(text, c.length), c.overflows,
                                      c.lasting != nullptr});
                }
                target_.OnRow(batch.rows[r], values);
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = true;
            error_ = std::current_exception();
            queued_.clear();
            changed_.notify_all();
        }
        batch.Clear();
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.size() < kMaxQueued) spare_.push_back(std::move(batch));
    }
}

void RowHandOff::Finish() {
    if (!consumer_.joinable()) return;
    if (!filling_.rows.empty()) Send();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    consumer_.join();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void RowHandOff::Stop() {
    if (!consumer_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        failed_ = true;
        queued_.clear();
        changed_.notify_all();
    }
    consumer_.join();
}

}  // namespace tavolix
