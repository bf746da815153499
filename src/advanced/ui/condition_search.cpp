// The conditional search driver: the condition scans over the file list as a long run.
#include "advanced/ui/condition_search.h"

#include "advanced/condition_check.h"
#include "shell/dialogs.h"
#include "shell/list_models.h"
#include "shell/long_run.h"
#include "shell/office_session.h"
#include "shell/search_driver.h"
#include "shell/shell_host.h"

namespace tavolix {

SearchCondition ConditionAt(int index) {
    switch (index) {
        case 1:
            return SearchCondition::ExactlyOnePresent;
        case 2:
            return SearchCondition::NonePresent;
        case 3:
            return SearchCondition::FirstPresentOthersAbsent;
        default:
            return SearchCondition::AllPresent;
    }
}

void RunConditionSearch(ShellHost& host, ConditionScope scope, int conditionIndex,
                        const QString& content) {
    if (host.Runs().Running()) return;
    ConditionRequest request;
    request.content = content.toStdString();
    request.terms = SplitContent(request.content);
    request.condition = ConditionAt(conditionIndex);
    // 内容1存在内容2不存在 without any term has no first term to look for: refused, as the
    // command line refuses it, rather than searching every file for nothing.
    if (const RequestProblem problem = CheckConditionRequest(request);
        problem != RequestProblem::None) {
        const std::string_view text = RequestProblemText(problem);
        host.GetDialogs().Error(
            host.ModalParent(),
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        return;
    }

    // Disabled before waiting for the office, so nothing can be clicked meanwhile.
    host.SetMainWindowEnabled(false);
    request.ignoreCase = host.CurrentOptions().ignoreCase;
    host.SetIgnoreCaseFlag(request.ignoreCase);
    // Started if it is not yet; an office that does not start fails every open, which the scans
    // turn into open-failure rows.
    host.Office().Call([](AutomationBackend* backend) {
        if (!backend) return false;
        return backend->IsApplicationStarted() || backend->StartApplication();
    });
    // Used from the run's thread alone: the office thread has no task while the window is
    // disabled.
    AutomationBackend* automation = host.Office().Backend();
    const std::vector<std::string> files = host.Files().Paths();

    LongRunSteps steps;
    steps.fileStatusPart = 0;
    steps.doneMessage = QString::fromUtf8(kSearchDoneMessage);
    steps.renumberResults = true;
    host.Runs().Run(steps, [&](LongRunReport& report) {
        SearchCallbacks callbacks;
        callbacks.status = [&report](const std::string& path) { report.ShowFile(path); };
        callbacks.fileDone = [&report](std::size_t) { report.FileDone(); };
        callbacks.rows = [&report](std::size_t, std::vector<ResultRow>& rows) {
            report.AddRows(std::move(rows));
        };
        RunConditionFiles(files, request, scope, automation, report.Stop(), callbacks,
                          [&report](const std::string& path) { report.ShowStatus(1, path); });
    });
}

}  // namespace tavolix
