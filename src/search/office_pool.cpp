// Starting, abandoning and quitting the further offices of a normal-mode search.
#include "search/office_pool.h"

#include <algorithm>

namespace tavolix {

// The shared application takes no slot, so a limit of 4 gives three slots and a limit of 1 none.
// The vector is never resized afterwards, which keeps Slot references valid while the mutex is
// released.
OfficePool::OfficePool(AutomationFactory make, int limit)
    : make_(std::move(make)),
      slots_(static_cast<std::size_t>(std::clamp(limit, 1, kMaxOffices) - 1)) {}

OfficePool::~OfficePool() { QuitAll(); }

// Exceptions from quitting stop here because this also runs in the destructor and on quitter
// threads, where an escaping one would end the program.
void OfficePool::Drop(std::unique_ptr<AutomationBackend>& backend) {
    if (!backend) return;
    try {
        backend->QuitApplication();
    } catch (...) {
    }
    backend.reset();
}

void OfficePool::BeginRun() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = false;
}

void OfficePool::Prestart(int offices) {
    // Three offices mean slots 1 and 2, as the shared one is counted.
    const int last = std::min(offices, Limit()) - 1;
    for (int slot = 1; slot <= last; ++slot) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Slot& s = slots_[static_cast<std::size_t>(slot - 1)];
            if (abandoned_ || s.state != State::Idle || s.failed) continue;
            s.state = State::Starting;  // from here on, Start(slot) waits for this start
        }
        try {
            prestarters_.emplace_back([this, slot] { StartSlot(slot); });
        } catch (...) {
            // Without a thread nobody would end this start, and a Start waiting on the slot would
            // never wake.
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[static_cast<std::size_t>(slot - 1)].state = State::Idle;
            changed_.notify_all();
        }
    }
}

AutomationBackend* OfficePool::Start(int slot) {
    if (slot < 1 || slot > static_cast<int>(slots_.size())) return nullptr;
    Slot& s = slots_[static_cast<std::size_t>(slot - 1)];
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return s.state != State::Starting; });
        if (abandoned_ || s.failed) return nullptr;
        // A ready office whose application has since ended falls through and is started again with
        // the same backend.
        if (s.state == State::Ready && s.backend->IsApplicationStarted()) return s.backend.get();
        s.state = State::Starting;
    }
    return StartSlot(slot);
}

AutomationBackend* OfficePool::StartSlot(int slot) {
    Slot& s = slots_[static_cast<std::size_t>(slot - 1)];
    AutomationBackend* backend = nullptr;
    bool started = false;
    try {
        std::unique_ptr<AutomationBackend> made;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            backend = s.backend.get();
        }
        if (!backend && make_) made = make_();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Stored before it is started, so that AbandonStarts can reach it; the slow calls
            // themselves run without the mutex.
            if (made) s.backend = std::move(made);
            backend = s.backend.get();
            // Abandoned while it was being made: not started at all.
            if (abandoned_) backend = nullptr;
        }
        started = backend != nullptr && backend->StartApplication() && backend->BindWorkbook();
    } catch (...) {
        started = false;
    }
    std::unique_ptr<AutomationBackend> failed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Starts may have been abandoned while this one was running; even a successful office is
        // then dropped.
        if (started && !abandoned_) {
            s.state = State::Ready;
            changed_.notify_all();
            return backend;
        }
        // An office that failed to start is not tried again until the offices are quit.
        if (!abandoned_) s.failed = true;
        // Moved out under the lock but quit outside it. The slot stays Starting until the office
        // is gone, so no other start can take it meanwhile.
        failed = std::move(s.backend);
    }
    Drop(failed);
    std::lock_guard<std::mutex> lock(mutex_);
    s.state = State::Idle;
    changed_.notify_all();
    return nullptr;
}

void OfficePool::AbandonStarts() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    // Ready offices are left running, so a later run can use them again.
    for (Slot& s : slots_) {
        if (s.state == State::Starting && s.backend) s.backend->Abandon();
    }
}

void OfficePool::QuitAll() {
    AbandonStarts();
    // Abandoning comes first to cut these waits short, and the mutex must be free here because the
    // starters need it to finish.
    for (auto& t : prestarters_) t.join();
    prestarters_.clear();
    std::vector<std::unique_ptr<AutomationBackend>> offices;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Slot& s : slots_) {
            // A start on another thread still running drops its office itself.
            if (s.state == State::Starting) continue;
            if (s.backend) offices.push_back(std::move(s.backend));
            s.state = State::Idle;
            // A slot that failed may be tried again once BeginRun allows starts.
            s.failed = false;
        }
    }
    // An office takes a moment to end; they end side by side.
    std::vector<std::thread> quitters;
    // The first office is left for this thread. The others are passed by reference, so `offices`
    // must stay unchanged until the quitters are joined.
    for (std::size_t i = 1; i < offices.size(); ++i) {
        try {
            quitters.emplace_back([&office = offices[i]] { Drop(office); });
        } catch (...) {
            Drop(offices[i]);
        }
    }
    if (!offices.empty()) Drop(offices[0]);
    for (auto& t : quitters) t.join();
}

}  // namespace tavolix
