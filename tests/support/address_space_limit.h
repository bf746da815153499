// Stands in for a machine short of memory: while it lives, this process may map at most `extra`
// bytes more than it has mapped now, and an allocation beyond fails (std::bad_alloc).
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace tavolix::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

class AddressSpaceLimit {
  public:
    // The address sanitizer maps terabytes of shadow memory up front: no limit can hold there.
    static constexpr bool kWorks = !kAddressSanitizer;

    explicit AddressSpaceLimit(rlim_t extra) {
        ::getrlimit(RLIMIT_AS, &saved_);
        unsigned long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        rlimit limit = saved_;
        limit.rlim_cur =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
        if (pages > 0) ::setrlimit(RLIMIT_AS, &limit);
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

  private:
    rlimit saved_{};
};

}  // namespace tavolix::testing
