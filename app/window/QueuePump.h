// Dispatches the calling thread's platform messages from Qt's event loop: the
// queue's wake-up descriptor is watched by a socket notifier, and each wake-up
// dispatches a batch of the waiting messages. Works in nested loops too (a modal dialog's), so
// received data keeps arriving while a dialog is open.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <cstddef>

class QueuePump : public QObject {
    Q_OBJECT

  public:
    // Watches the queue of the calling thread, which must run Qt's loop.
    explicit QueuePump(QObject* parent = nullptr);

  private:
    // Messages dispatched per wake-up; the rest wait for the loop's next turn.
    static constexpr std::size_t kBatch = 16;
    QSocketNotifier* FNotifier;
};
