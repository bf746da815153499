#include "search/ui/stop_window.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace tavolix {

StopWindow::StopWindow(StopFlag& stop, QWidget* parent) : QDialog(parent), stop_(stop) {
    setObjectName(QStringLiteral("StopWindow"));
    setWindowTitle(QStringLiteral("停止搜索"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(181, 111);
    move(50, 50);
    button_ = new QPushButton(QStringLiteral("停止"), this);
    button_->setObjectName(QStringLiteral("按钮1"));
    button_->setGeometry(47, 25, 80, 32);
    button_->setAutoDefault(false);
    connect(button_, &QPushButton::clicked, this, [this]() {
        button_->setText(QStringLiteral("正在停止..."));
        stop_.store(true);
        button_->setEnabled(false);
        emit stopRequested();
    });
}

void StopWindow::CentreOver(const QWidget* window) {
    const QRect over = window->frameGeometry();
    // Before it shows, the window's own frame is not known yet: the main window's frame
    // (the same decorations) stands in for it.
    const QSize frame = size() + (over.size() - window->size());
    QRect placed(QPoint(), frame);
    placed.moveCenter(over.center());
    if (const QScreen* screen = window->screen()) {
        const QRect free = screen->availableGeometry();
        if (free.isValid()) {
            placed.moveRight(std::min(placed.right(), free.right()));
            placed.moveBottom(std::min(placed.bottom(), free.bottom()));
            placed.moveLeft(std::max(placed.left(), free.left()));
            placed.moveTop(std::max(placed.top(), free.top()));
        }
    }
    move(placed.topLeft());
}

void StopWindow::Finish() {
    finished_ = true;
    hide();
}

// Closing the window some other way than with its button does not stop the run, so the window
// stays: it is the only way to stop.
void StopWindow::closeEvent(QCloseEvent* event) {
    if (finished_)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void StopWindow::reject() {
    if (finished_) QDialog::reject();
}

void RunWithStopWindow(StopFlag& stop, const std::function<void()>& work, int showDelayMs,
                       const std::function<void(StopWindow*)>& started, const QWidget* centreOver) {
    StopWindow stopWindow(stop);
    stopWindow.setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    std::thread worker([&]() {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // The flag first: whoever takes the quit event (maybe a loop nested in `started`) finds
        // the flag set; an event left over dies with the loop object.
        finished.store(true);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    QTimer showTimer;
    showTimer.setSingleShot(true);
    QObject::connect(&showTimer, &QTimer::timeout, &stopWindow, [&]() {
        if (finished.load()) return;
        if (centreOver) stopWindow.CentreOver(centreOver);
        stopWindow.show();
    });
    showTimer.start(showDelayMs);
    if (started) started(&stopWindow);
    while (!finished.load()) loop.exec();
    worker.join();
    showTimer.stop();
    stopWindow.Finish();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tavolix
