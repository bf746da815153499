// Further offices for the workers of a normal-mode search, one per worker, started on demand.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "search/backend.h"

namespace tavolix {

// Slot 0 is the shared application the caller keeps; slots 1 .. Limit()-1 are offices this pool
// makes, starts and quits. Each office takes some hundred megabytes, so a pool holds at most
// kMaxOffices - 1 of them. A slot is used by one thread at a time; every member is thread-safe.
class OfficePool {
  public:
    static constexpr int kMaxOffices = 4;

    // `make` may return null (no office). `limit`: offices in all, the shared one included.
    explicit OfficePool(AutomationFactory make, int limit = kMaxOffices);
    ~OfficePool();
    OfficePool(const OfficePool&) = delete;
    OfficePool& operator=(const OfficePool&) = delete;

    int Limit() const { return static_cast<int>(slots_.size()) + 1; }

    // Allows starts again after AbandonStarts.
    void BeginRun();
    // Starts the offices a run of `offices` offices will want (slots 1 .. offices-1), each on a
    // thread of its own, and returns at once: they come up while the shared one starts or reads.
    void Prestart(int offices);
    // The office of `slot`, started by this call when it is not running (or once the start that
    // Prestart began has ended); null when it cannot start, or when starts were abandoned
    // (before or during this call). A slot that failed to start is not tried again.
    AutomationBackend* Start(int slot);
    // No office is wanted any more in this run: starts in progress on other threads end at once
    // (their Start returns null) and later ones are refused.
    void AbandonStarts();
    // Quits every office, all at once; one still starting is abandoned, and its starter drops it.
    // Starts are abandoned until the next BeginRun.
    void QuitAll();

  private:
    enum class State { Idle, Starting, Ready };
    struct Slot {
        std::unique_ptr<AutomationBackend> backend;
        State state = State::Idle;
        bool failed = false;
    };
    // Makes (when needed) and starts the office of a slot whose state its caller set to Starting.
    AutomationBackend* StartSlot(int slot);
    // Quits and forgets the office of a slot its caller has to itself.
    static void Drop(std::unique_ptr<AutomationBackend>& backend);

    AutomationFactory make_;
    std::mutex mutex_;
    std::vector<Slot> slots_;  // index slot - 1
    bool abandoned_ = false;
    std::condition_variable changed_;  // a slot's start ended
    std::vector<std::thread> prestarters_;
};

}  // namespace tavolix
