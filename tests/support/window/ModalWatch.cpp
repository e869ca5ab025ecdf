#include "support/window/ModalWatch.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace testsupport {

ModalWatch::ModalWatch(std::function<void(QWidget*)> action) : FAction(std::move(action)) {
    qApp->installEventFilter(this);
}

ModalWatch::~ModalWatch() { qApp->removeEventFilter(this); }

bool ModalWatch::eventFilter(QObject* watched, QEvent* event) {
    if (!FFired && event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->isModal()) {
            FFired = true;
            // Queued: runs once the dialog's own loop is turning.
            QPointer<QWidget> dialog(widget);
            QTimer::singleShot(0, this, [this, dialog] {
                if (dialog) FAction(dialog);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace testsupport
