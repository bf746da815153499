// Objects kept by a thread between uses (inflate state, scan buffers), so that reading part
// after part and file after file allocates nothing in proportion to a part.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace tavolix {

// Lends a T kept by the calling thread, or a new one when all it keeps are lent (a part read
// while another is being read); the T goes back to the thread when the lease ends, after its
// `Recycle()` has let go of whatever one unusual part made it grow to. A lease ended on another
// thread gives the T to that thread.
template <class T>
class ThreadCache {
  public:
    class Lease {
      public:
        Lease() : item_(Take()) {}
        ~Lease() {
            if (item_) Give(std::move(item_));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        T& operator*() const { return *item_; }
        T* operator->() const { return item_.get(); }

      private:
        std::unique_ptr<T> item_;
    };

  private:
    // Enough for a part read inside another; more would only hold memory.
    static constexpr std::size_t kMaxKept = 4;

    static std::vector<std::unique_ptr<T>>& Kept() {
        thread_local std::vector<std::unique_ptr<T>> kept = [] {
            std::vector<std::unique_ptr<T>> v;
            v.reserve(kMaxKept);
            return v;
        }();
        return kept;
    }
    static std::unique_ptr<T> Take() {
        auto& kept = Kept();
        if (kept.empty()) return std::make_unique<T>();
        std::unique_ptr<T> item = std::move(kept.back());
        kept.pop_back();
        return item;
    }
    static void Give(std::unique_ptr<T> item) {
        auto& kept = Kept();
        if (kept.size() >= kMaxKept) return;
        item->Recycle();
        kept.push_back(std::move(item));
    }
};

}  // namespace tavolix
