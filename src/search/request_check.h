// What can be wrong with a request before it runs, and the one text the user is shown for it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavolix {

enum class RequestProblem {
    None,
    EmptySearchText,  // nothing to look for
    NoFiles,          // nowhere to look
    NoApplication,    // the search needs the office and there is none
    NoFirstTerm,      // "first present, others absent" without a first term
};

// The main search: the search text as typed (terms joined by the separator) and the number of
// files (or, on the command line, paths) to search.
RequestProblem CheckSearchRequest(std::string_view searchText, std::size_t fileCount);

// Empty for None.
std::string_view RequestProblemText(RequestProblem problem);

}  // namespace tavolix
