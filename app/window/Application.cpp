/*
 * Passes each Qt event through RunHandler, so an exception that leaves an event handler ends in a
 * modal error box and the loop goes on.
 */
#include "app/window/Application.h"

#include <QMessageBox>

#include "app/text/Cp1251.h"
#include "app/window/ErrorBoxText.h"

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // Stays false when the handler threw: Qt then sees the event as not handled.
    bool handled = false;
    RunHandler([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

void ShowException(const std::string& message) {
    QMessageBox box(QMessageBox::Critical, ProgramTitle(QCoreApplication::applicationFilePath()),
                    QString::fromStdString(Cp1251ToUtf8(MessageWithFullStop(message))),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}
