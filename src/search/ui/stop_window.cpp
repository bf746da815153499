#include "search/ui/stop_window.h"

#include <QCloseEvent>
#include <QPushButton>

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

}  // namespace tavolix
