// The automation back end of the main window, served by a thread of its own so that starting the
// office or opening a workbook never freezes the window. Tasks run one at a time, in order.
#pragma once

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

#include "search/backend.h"

namespace tavolix {

class OfficeSession : public QObject {
    Q_OBJECT
  public:
    // The factory runs on the office thread with the first task; it may return null (no office).
    explicit OfficeSession(AutomationFactory factory, QObject* parent = nullptr);
    ~OfficeSession() override;

    using Task = std::function<bool(AutomationBackend* backend)>;
    // Runs `task` on the office thread; `done` gets its result on this object's thread, unless
    // `context` has gone by then.
    void Post(Task task, QObject* context = nullptr, std::function<void(bool)> done = {});
    // Runs `task` there and waits for it, keeping this thread's events going meanwhile.
    bool Call(Task task);
    // True while a posted task has not finished.
    bool Busy() const { return pending_ > 0; }
    // The back end for a run that uses it from threads of its own; only while no task runs, and
    // only after a task has run (the back end is made with the first one).
    AutomationBackend* Backend() const { return backend_.get(); }
    // Makes further back ends, each for one thread of a run (a normal-mode search reads through
    // several offices at once); they are not this session's, and their user quits them.
    const AutomationFactory& Factory() const { return factory_; }
    // Quits the application and ends the office thread; later tasks are not run.
    void Shutdown();

  private:
    AutomationFactory factory_;
    std::unique_ptr<AutomationBackend> backend_;  // touched on the office thread only
    bool made_ = false;
    int pending_ = 0;  // GUI thread only
    bool shutDown_ = false;
    QThread thread_;
    QObject* worker_ = nullptr;  // lives in thread_
};

}  // namespace tavolix
