// The checks of a search request and the texts of every request problem.
#include "search/request_check.h"

namespace tavolix {

// The text is checked first, so a request lacking both text and files reports the text. The
// problems about the application and the first term are not detected here.
RequestProblem CheckSearchRequest(std::string_view searchText, std::size_t fileCount) {
    if (searchText.empty()) return RequestProblem::EmptySearchText;
    if (fileCount == 0) return RequestProblem::NoFiles;
    return RequestProblem::None;
}

// The views point at string literals, so callers may keep them.
std::string_view RequestProblemText(RequestProblem problem) {
    switch (problem) {
        case RequestProblem::None:
            return {};
        case RequestProblem::EmptySearchText:
            return "要寻找的内容不能为空";
        case RequestProblem::NoFiles:
            return "要搜索的文件不能留空,请添加后再试";
        case RequestProblem::NoApplication:
            return "你的计算机上没有安装EXCEL程序,请使用正式安装版的office或WPS软件";
        case RequestProblem::NoFirstTerm:
            return "按\"内容1存在内容2不存在\"搜索时,要搜索的内容不能为空";
    }
    // Reached only by a value outside the enumeration, which reads as no problem.
    return {};
}

}  // namespace tavolix
