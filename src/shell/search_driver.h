// The main search: checks, then the file loop on worker threads as a long run; rows reach the
// result list in file-list order as files finish.
#pragma once

namespace tavolix {

class ShellHost;

inline constexpr const char* kSearchDoneMessage = "寻找文本完成";
// The search ran out of memory in the file named after it and stopped there.
inline constexpr const char* kOutOfMemoryMessage = "内存不足,搜索停在此文件,未搜完:\n";

class SearchDriver final {
  public:
    explicit SearchDriver(ShellHost& host) : host_(host) {}

    // Runs a whole search and returns when the completion message has been answered.
    void Run();

  private:
    ShellHost& host_;
    bool startingOffice_ = false;
};

}  // namespace tavolix
