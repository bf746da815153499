// The main search from the window: the request checked, the offices started, the run driven.
#include "shell/search_driver.h"

#include <utility>

#include "search/office_count.h"
#include "search/request_check.h"
#include "search/search_run.h"
#include "shell/dialogs.h"
#include "shell/list_models.h"
#include "shell/long_run.h"
#include "shell/office_session.h"
#include "shell/qt_paths.h"
#include "shell/shell_host.h"

namespace tavolix {

namespace {
QString Text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
}  // namespace

void SearchDriver::Run() {
    if (startingOffice_ || host_.Runs().Running()) return;
    Dialogs& dialogs = host_.GetDialogs();
    const QString text = host_.SearchText();
    const RequestProblem problem =
        CheckSearchRequest(text.toStdString(), static_cast<std::size_t>(host_.Files().rowCount()));
    if (problem != RequestProblem::None) {
        dialogs.Error(host_.ModalParent(), Text(RequestProblemText(problem)));
        return;
    }
    const QString busy = QStringLiteral("正在搜索...");
    // The normal mode reads through further offices of the run's own, which come up while the
    // window's office starts or reads; that office serves the rest (showing a cell, imports)
    // alone.
    OfficePool more(host_.Office().Factory());
    const SearchOptions chosen = host_.CurrentOptions();
    if (chosen.hasMode && chosen.mode == SearchMode::Normal)
        more.Prestart(NormalModeOffices(host_.Files().Paths(), host_.SearchJobs()));
    startingOffice_ = true;
    // Disabled before waiting for the office, so nothing can be clicked meanwhile.
    host_.SetMainWindowEnabled(false);
    host_.SetStatus(0, busy);
    const bool started = host_.Office().Call([](AutomationBackend* backend) {
        if (!backend) return false;
        return backend->IsApplicationStarted() || backend->StartApplication();
    });
    startingOffice_ = false;
    if (!started) {
        host_.SetStatus(0, QStringLiteral("就绪"));
        host_.SetMainWindowEnabled(true);
        dialogs.Error(host_.ModalParent(), Text(RequestProblemText(RequestProblem::NoApplication)));
        return;
    }

    const SearchOptions options = host_.CurrentOptions();
    host_.SetIgnoreCaseFlag(options.ignoreCase);
    host_.FocusResultList();

    SearchRequest request;
    request.files = host_.Files().Paths();
    request.terms = BuildSearchTerms(text.toStdString(), options.ignoreCase);
    request.options = options;
    request.jobs = host_.SearchJobs();
    const TableBackendFactory table = host_.TableBackends();
    AutomationBackend* automation = host_.Office().Backend();

    LongRunSteps steps;
    steps.busyStatus = busy;
    steps.doneMessage = QString::fromUtf8(kSearchDoneMessage);
    steps.renumberResults = true;
    SearchSummary summary;
    host_.Runs().Run(steps, [&](LongRunReport& report) {
        SearchCallbacks callbacks;
        callbacks.status = [&report](const std::string& path) { report.ShowFile(path); };
        callbacks.rows = [&report](std::size_t, std::vector<ResultRow>& rows) {
            report.AddRows(std::move(rows));
        };
        callbacks.fileDone = [&report](std::size_t) { report.FileDone(); };
        summary = RunSearchFiles(request, table, automation, report.Stop(), callbacks, &more);
        more.QuitAll();  // on the run's thread, so the window does not wait for it
        for (std::size_t index : summary.outOfMemory)
            report.Error(QString::fromUtf8(kOutOfMemoryMessage) + ShownPath(request.files[index]));
    });
    // The not-found list asks which terms the rows of the list were found for.
    host_.Results().NoteFoundTerms(FoundTermsOf(text.toStdString(), summary.termFound));
}

}  // namespace tavolix
