// A ShellHost without a main window, so that a window or a long run can be tested on its own.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "shell/list_models.h"
#include "shell/long_run.h"
#include "shell/office_session.h"
#include "shell/shell_host.h"
#include "support/gui/harness.h"

namespace tavolix::testing {

class FakeHost final : public ShellHost {
  public:
    // `automation` serves Office(); by default there is no office.
    explicit FakeHost(AutomationFactory automation = {});
    ~FakeHost() override;

    Dialogs& GetDialogs() override { return dialogs; }
    QWidget* ModalParent() override { return &window; }
    // Calls modalOpened (when set) with the window, then runs the window's loop: the test
    // answers it from there, e.g. with QTimer::singleShot(0, &w, &QDialog::reject).
    int RunModal(QDialog& dialog) override;
    void SetMainWindowEnabled(bool enabled) override { window.setEnabled(enabled); }
    bool MainWindowEnabled() const override { return window.isEnabled(); }
    FileListModel& Files() override { return files; }
    ResultListModel& Results() override { return results; }
    QString SearchText() const override { return searchText; }
    void SetSearchText(const QString& text) override { searchText = text; }
    void AppendToSearchText(const QString& text) override { searchText += text; }
    void FocusResultList() override { ++resultListFocused; }
    void SetStatus(int part, const QString& text) override { status[part == 0 ? 0 : 1] = text; }
    QString StatusText(int part) const override { return status[part == 0 ? 0 : 1]; }
    void SetProgress(const RunProgress& p) override {
        progress.push_back(p);
        progressShown = true;
    }
    void EndProgress() override { progressShown = false; }
    SearchOptions CurrentOptions() const override { return options; }
    bool IgnoreCaseFlag() const override { return ignoreCaseFlag; }
    void SetIgnoreCaseFlag(bool on) override { ignoreCaseFlag = on; }
    OfficeSession& Office() override { return *office_; }
    TableBackendFactory TableBackends() const override;
    int SearchJobs() const override { return jobs; }
    LongRun& Runs() override { return runs; }
    void SetCommandHandler(ShellCommand command, std::function<void()> handler) override {
        commands[command] = std::move(handler);
    }

    ScriptedDialogs dialogs;
    QWidget window;  // stands for the main window: the parent of modal windows, never shown
    FileListModel files;
    ResultListModel results;
    QString searchText;
    QString status[2] = {QStringLiteral("就绪"), QString()};
    std::vector<RunProgress> progress;  // every progress shown, in order
    bool progressShown = false;         // between a SetProgress and the EndProgress
    SearchOptions options;
    bool ignoreCaseFlag = true;
    int resultListFocused = 0;
    TableBackendFactory tables;  // null: the in-process reader
    int jobs = 1;
    std::map<ShellCommand, std::function<void()>> commands;
    std::function<void(QDialog&)> modalOpened;
    LongRun runs{*this};

  private:
    std::unique_ptr<OfficeSession> office_;
};

}  // namespace tavolix::testing
