// How many offices a normal-mode search reads through: a further one only when it pays for its
// start.
#pragma once

#include <string>
#include <vector>

namespace tavolix {

// What the rule weighs, measured by bench/normal_mode_bench: a warm office reads a file in about
// kOfficeSecondsPerFile plus kOfficeSecondsPerMegabyte a megabyte of the file, and starting an
// office takes about five seconds of a core, which on a small machine it takes from the offices
// already reading, and its first files are slow. So a search starts one further office for each
// kReadingPerFurtherOffice of reading that one office would need.
inline constexpr double kOfficeSecondsPerFile = 0.05;
inline constexpr double kOfficeSecondsPerMegabyte = 0.4;
inline constexpr double kReadingPerFurtherOffice = 24.0;

// The offices in all (the first one included, so at least 1) for a normal-mode search of `files`
// with `jobs` jobs (0: one per core), never more than the jobs, the files or
// OfficePool::kMaxOffices. `wanted` > 0 asks for that many regardless of the files' size (still
// within those limits); 0 lets the size decide. Reads the sizes of the files it needs to (a file
// that cannot be read counts as empty).
int NormalModeOffices(const std::vector<std::string>& files, int jobs, int wanted = 0);

}  // namespace tavolix
