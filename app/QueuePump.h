// Dispatches the calling thread's platform messages from Qt's event loop: the
// queue's wake-up descriptor is watched by a socket notifier, and each wake-up
// drains the queue. Works in nested loops too (a modal dialog's), so received
// data keeps arriving while a dialog is open.
#pragma once

#include <QObject>
#include <QSocketNotifier>

class QueuePump : public QObject {
    Q_OBJECT

  public:
    // Watches the queue of the calling thread, which must run Qt's loop.
    explicit QueuePump(QObject* parent = nullptr);

  private:
    QSocketNotifier* FNotifier;
};
