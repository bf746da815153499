// Saving and opening search records and exporting the result list, on the GUI thread.
#include "records/ui/record_commands.h"

#include <QString>
#include <new>

#include "records/record_file.h"
#include "records/result_export.h"
#include "shell/dialogs.h"
#include "shell/list_models.h"
#include "shell/qt_paths.h"
#include "shell/shell_host.h"

namespace tavolix {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Runs `step`; when memory runs out (a record of millions of rows) says so and returns false.
// Nothing is changed by then: the lists keep what they held, an old file stays as it was.
template <class Step>
bool WithinMemory(ShellHost& host, const char* message, Step&& step) {
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
        host.GetDialogs().Error(host.ModalParent(), U(message));
        return false;
    }
}

}  // namespace

void RunSaveRecord(ShellHost& host) {
    Dialogs& dialogs = host.GetDialogs();
    if (host.Files().Paths().empty() && host.Results().rowCount() == 0) {
        dialogs.Error(host.ModalParent(), U("没有要保存的信息"));
        return;
    }
    const QString path = dialogs.SaveFile(host.ModalParent(), U(kSaveRecordTitle), U(kRecordFilter),
                                          U(kRecordSuffix));
    if (path.isEmpty()) return;
    std::string reason;
    const std::string target = PathOf(path);
    bool written = false;
    if (!WithinMemory(host, "内存不足,保存记录失败", [&] {
            written = WriteRecordFile(target, host.Files().Paths(), host.Results().Results().Rows(),
                                      &reason);
        }))
        return;
    if (!written) {
        // The old record, if any, is still there: the new one is renamed over it only when whole.
        dialogs.Error(host.ModalParent(), U("文件无法写入,保存记录失败:\n") + ShownPath(target) +
                                              U("\n") + QString::fromStdString(reason));
    }
}

void RunOpenRecord(ShellHost& host) {
    Dialogs& dialogs = host.GetDialogs();
    const QString path =
        dialogs.OpenFile(host.ModalParent(), U(kOpenRecordTitle), U(kRecordFilter));
    if (path.isEmpty()) return;
    host.SetStatus(1, U("正在打开存档记录 ") + path);
    // The whole file is checked before either list changes; the steps' texts follow the check.
    RecordReadResult read;
    if (!WithinMemory(host, "内存不足,记录无法打开",
                      [&] { read = ReadRecordFile(PathOf(path)); })) {
        host.SetStatus(1, QString());
        return;
    }
    auto refuse = [&] { dialogs.Error(host.ModalParent(), U("文件格式错误")); };
    host.SetStatus(1, U("正在检测文件格式"));
    if (read.problem == RecordProblem::Unreadable || read.problem == RecordProblem::NotRecord) {
        return refuse();
    }
    host.SetStatus(1, U("开始检测搜索文档记录"));
    host.SetStatus(1, U("开始导入搜索文档记录"));
    if (read.problem == RecordProblem::NoFileSection) return refuse();
    host.SetStatus(1, U("开始导入搜索结果记录"));
    if (read.problem != RecordProblem::None) return refuse();

    host.Files().Append(std::move(read.record.files));
    host.Results().Append(std::move(read.record.rows));
    host.Results().RenumberResults();
    host.SetStatus(1, QString());
}

void RunExportResults(ShellHost& host) {
    Dialogs& dialogs = host.GetDialogs();
    const QString path = dialogs.SaveFile(host.ModalParent(), U(kExportTitle),
                                          U(kExportFilterAllForms), U(kExportSuffix));
    if (path.isEmpty()) return;
    const std::string target = PathOf(path);
    bool exported = false;
    if (!WithinMemory(host, "内存不足,导出失败", [&] {
            exported = ExportResults(ExportFormatOf(target), target,
                                     host.Results().Results().Rows(), nullptr);
        }))
        return;
    if (!exported) {
        dialogs.Error(host.ModalParent(), U("文件被占用,保存文件失败"));
        return;
    }
    dialogs.Info(host.ModalParent(), U("记录导出完成"));
}

void RegisterRecordCommands(ShellHost& host) {
    host.SetCommandHandler(ShellCommand::SaveRecord, [&host] { RunSaveRecord(host); });
    host.SetCommandHandler(ShellCommand::OpenRecord, [&host] { RunOpenRecord(host); });
    host.SetCommandHandler(ShellCommand::ExportResults, [&host] { RunExportResults(host); });
}

}  // namespace tavolix
