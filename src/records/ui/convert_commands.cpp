// The conversion run of the main window, through the host's long run.
#include "records/ui/convert_commands.h"

#include <memory>

#include "records/convert.h"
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

class ConversionDriver {
  public:
    explicit ConversionDriver(ShellHost& host) : host_(host) {}
    void Run();

  private:
    ShellHost& host_;
    bool preparing_ = false;  // the office is waited for, before the run disables everything
};

void ConversionDriver::Run() {
    ShellHost& host = host_;
    if (preparing_ || host.Runs().Running()) return;
    Dialogs& dialogs = host.GetDialogs();
    if (host.Files().rowCount() == 0) {
        dialogs.Error(host.ModalParent(), Text(kConvertNoFilesMessage));
        return;
    }
    const QString folder = dialogs.Folder(host.ModalParent(), Text(kConvertFolderTitle));
    if (folder.isEmpty()) {
        host.SetStatus(0, Text(kConvertCancelledStatus));
        return;
    }

    // The office back end exists once a task has run; a start under way is waited for. It is
    // started only if a file needs it.
    preparing_ = true;
    host.SetMainWindowEnabled(false);
    host.Office().Call([](AutomationBackend*) { return true; });
    preparing_ = false;

    ConvertRequest request;
    request.files = host.Files().Paths();
    request.folder = PathOf(folder);
    request.jobs = host.SearchJobs();
    const TableBackendFactory tables = host.TableBackends();
    AutomationBackend* automation = host.Office().Backend();

    LongRunSteps steps;
    steps.doneMessage = Text(kConvertDoneMessage);
    host.Runs().Run(steps, [&](LongRunReport& report) {
        ConvertCallbacks callbacks;
        callbacks.status = [&report](const std::string& path) { report.ShowFile(path); };
        bool writeFailureShown = false;
        callbacks.fileDone = [&report, &writeFailureShown](const ConvertedFile& file) {
            report.FileDone();
            if (file.status == ConvertStatus::Unreadable) {
                report.Error(Text(kConvertFailedPrefix) + ShownPath(file.path));
            } else if (file.status == ConvertStatus::WriteFailed && !writeFailureShown) {
                // The run ends here: the folder takes no file, or no more. Files already under
                // way may fail the same way; one message says it.
                writeFailureShown = true;
                report.Error(Text(kConvertFailedPrefix) + ShownPath(file.writeError.path) +
                             QStringLiteral("\n") + QString::fromStdString(file.writeError.reason));
            }
        };
        RunConversion(request, tables, automation, report.Stop(), callbacks);
    });
}

}  // namespace

void RegisterConversionCommands(ShellHost& host) {
    auto driver = std::make_shared<ConversionDriver>(host);
    host.SetCommandHandler(ShellCommand::ConvertToText, [driver] { driver->Run(); });
}

}  // namespace tavolix
