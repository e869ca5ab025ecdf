#include "app/window/QueuePump.h"

#include <stdexcept>

#include "app/loop/DispatchQueue.h"
#include "app/window/Application.h"
#include "platform/Win32.h"

QueuePump::QueuePump(QObject* parent) : QObject(parent) {
    const int fd = GetQueueWakeupFd();
    if (fd < 0) throw std::runtime_error("no wake-up descriptor for the message queue");
    // The descriptor stays readable while messages wait, so a dispatch that an
    // exception cut short is resumed at the next turn of the loop. For the
    // same reason each turn dispatches only a batch: a backlog (a port
    // streaming faster than the window shows) is worked off between Qt's own
    // events instead of holding the loop until the queue is empty.
    FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this,
            [] { RunHandler([] { DispatchThreadQueue(kBatch); }); });
}
