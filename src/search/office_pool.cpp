// Starting, abandoning and quitting the further offices of a normal-mode search.
#include "search/office_pool.h"

#include <algorithm>
#include <thread>

namespace tavolix {

OfficePool::OfficePool(AutomationFactory make, int limit)
    : make_(std::move(make)),
      slots_(static_cast<std::size_t>(std::clamp(limit, 1, kMaxOffices) - 1)) {}

OfficePool::~OfficePool() { QuitAll(); }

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

AutomationBackend* OfficePool::Start(int slot) {
    if (slot < 1 || slot > static_cast<int>(slots_.size()) || !make_) return nullptr;
    Slot& s = slots_[static_cast<std::size_t>(slot - 1)];
    AutomationBackend* backend = nullptr;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (abandoned_) return nullptr;
        if (s.state == State::Ready && s.backend->IsApplicationStarted()) return s.backend.get();
        s.state = State::Starting;
        have = s.backend != nullptr;
    }
    std::unique_ptr<AutomationBackend> made;
    bool started = false;
    try {
        if (!have) made = make_();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (made) s.backend = std::move(made);
            backend = s.backend.get();
        }
        started = backend != nullptr && backend->StartApplication() && backend->BindWorkbook();
    } catch (...) {
        started = false;
    }
    std::unique_ptr<AutomationBackend> failed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started && !abandoned_) {
            s.state = State::Ready;
            return backend;
        }
        s.state = State::Idle;
        failed = std::move(s.backend);
    }
    Drop(failed);
    return nullptr;
}

void OfficePool::AbandonStarts() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    for (Slot& s : slots_) {
        if (s.state == State::Starting && s.backend) s.backend->Abandon();
    }
}

void OfficePool::QuitAll() {
    std::vector<std::unique_ptr<AutomationBackend>> offices;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Slot& s : slots_) {
            if (s.state == State::Starting) {
                // Its starter drops it.
                abandoned_ = true;
                if (s.backend) s.backend->Abandon();
                continue;
            }
            if (s.backend) offices.push_back(std::move(s.backend));
            s.state = State::Idle;
        }
    }
    // An office takes a moment to end; they end side by side.
    std::vector<std::thread> quitters;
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
