#pragma once
// Driving real modal dialogs from a test: an action runs once the dialog is
// up, in the dialog's own modal loop.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace vv::test {

// Runs `act` on the active modal dialog as soon as one is shown (polling the
// event loop), then returns; the caller goes on to open the dialog.
inline void WhenModal(std::function<void(QWidget&)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(*modal);
  });
  timer->start();
}

}  // namespace vv::test
