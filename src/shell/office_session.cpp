/*
 * Runs automation tasks on a dedicated thread and hands their results back to the thread that owns
 * the session. Post queues a task to a worker object living in that thread; the first one to run
 * also makes the back end, and each result returns as a queued call. Call wraps Post in a nested
 * event loop to wait for the answer. Shutdown, which the destructor also runs, queues the final
 * cleanup behind earlier tasks and joins the thread.
 */
#include "shell/office_session.h"

#include <QEventLoop>
#include <QPointer>

namespace tavolix {

OfficeSession::OfficeSession(AutomationFactory factory, QObject* parent)
    : QObject(parent), factory_(std::move(factory)) {
    thread_.setObjectName(QStringLiteral("office"));
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

OfficeSession::~OfficeSession() { Shutdown(); }

void OfficeSession::Post(Task task, QObject* context, std::function<void(bool)> done) {
    if (shutDown_) {
        if (done) done(false);
        return;
    }
    ++pending_;
    QPointer<QObject> guard(context);
    // A null guard alone could mean either that no context was given or that it has since been
    // destroyed; only the second must suppress `done`.
    const bool hasContext = context != nullptr;
    QMetaObject::invokeMethod(
        worker_,
        [this, task = std::move(task), guard, hasContext, done = std::move(done)]() {
            // An office that fails in an unforeseen way is an office that did not answer.
            if (!made_) {
                // Set before the factory runs, so a null or throwing factory is not tried again
                // and later tasks receive a null back end.
                made_ = true;
                try {
                    if (factory_) backend_ = factory_();
                } catch (...) {
                    backend_.reset();
                }
            }
            bool result = false;
            try {
                result = task ? task(backend_.get()) : false;
            } catch (...) {
                result = false;
            }
            // Answered through this object, which outlives the thread; the context may not.
            QMetaObject::invokeMethod(
                this,
                [this, guard, hasContext, done, result]() {
                    // Lowered before `done` runs, so a callback that checks Busy() no longer
                    // counts its own task.
                    --pending_;
                    if (done && (!hasContext || guard)) done(result);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

bool OfficeSession::Call(Task task) {
    bool result = false;
    bool finished = false;
    QEventLoop loop;
    Post(std::move(task), &loop, [&](bool r) {
        result = r;
        finished = true;
        loop.quit();
    });
    // After Shutdown, Post answers before returning; quit() on a loop not yet running has no
    // effect, so exec() would then wait forever.
    if (!finished) loop.exec();
    return result;
}

void OfficeSession::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    QMetaObject::invokeMethod(
        worker_,
        [this]() {
            try {
                if (backend_) backend_->QuitApplication();
            } catch (...) {
            }
            backend_.reset();
            // Ended from inside, after every task posted before: quit() from outside could
            // leave them unrun.
            thread_.quit();
        },
        Qt::QueuedConnection);
    thread_.wait();
}

}  // namespace tavolix
