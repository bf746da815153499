// Cell texts as the lists and grids show them.
#pragma once

#include <QString>
#include <string_view>

namespace tavolix {

// A list cell shows one line of its text; past this many characters nothing more fits, while
// laying out megabytes (a whole-row text, a line of a text file) froze the window on every paint.
inline constexpr qsizetype kShownTextChars = 1000;

// `utf8` for a list cell: whole when short, else its first kShownTextChars characters and "…".
// Copies and exports take the text itself, never this.
QString ShownText(std::string_view utf8);

}  // namespace tavolix
