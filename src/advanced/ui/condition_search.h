// The conditional search of the advanced window: the files of the main window's list through a
// condition scan, as a long run of the main window.
#pragma once

#include <QString>

#include "advanced/condition_scan.h"

namespace tavolix {

class ShellHost;

// The condition at position `index` of the condition boxes (0 同时存在 … 3 内容1存在内容2不存在).
SearchCondition ConditionAt(int index);

// Runs the whole search and returns once its completion message has been answered: the terms
// are the pieces of `content` (not folded), the case option is the main window's, every file is
// read through the office (a file it cannot open, or every file when there is no office, gives
// its open-failure row), hits are appended to the result list and every row is renumbered. The
// one refusal, with an error box and nothing changed: 内容1存在内容2不存在 without any term.
void RunConditionSearch(ShellHost& host, ConditionScope scope, int conditionIndex,
                        const QString& content);

}  // namespace tavolix
