/*
 * Filters the application's events for the first modal window shown and passes it to the action
 * once, so the QApplication must exist before the watch and outlive it.
 */
#include "support/window/ModalWatch.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace testsupport {

ModalWatch::ModalWatch(std::function<void(QWidget*)> action) : action_(std::move(action)) {
    qApp->installEventFilter(this);
}

ModalWatch::~ModalWatch() { qApp->removeEventFilter(this); }

bool ModalWatch::eventFilter(QObject* watched, QEvent* event) {
    if (!fired_ && event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->isModal()) {
            fired_ = true;
            // Queued: runs once the dialog's own loop is turning.
            QPointer<QWidget> dialog(widget);
            // With this as context, destroying the watch cancels the pending call; the QPointer
            // reads null if the dialog is destroyed first.
            QTimer::singleShot(0, this, [this, dialog] {
                if (dialog) action_(dialog);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace testsupport
