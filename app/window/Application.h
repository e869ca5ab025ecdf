// The application object and the default handling of an exception that
// leaves an event handler: the error box, after which the program goes on.
#pragma once

#include <QApplication>
#include <exception>
#include <string>
#include <utility>

#include "classlib/SysUtils.h"

class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    // Every event's handling, with the default handling of an exception that
    // leaves it.
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the default error box for an 8-bit (Windows-1251) message: error
// icon, OK, titled with the program's title; the message gets its full stop
// by the usual rule. Modal: returns when the user has pressed OK.
void ShowException(const std::string& message);

// Runs one handler of ours with the default handling of an exception that
// leaves it. Qt's widget code is built without exception support, so an
// exception must never unwind through it: handlers called from a signal catch
// at their own edge, with the same handling that notify gives every event.
template <class Handler>
void RunHandler(Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (const Exception& E) {
        ShowException(E.Message());
    } catch (const std::exception& E) {
        ShowException(E.what());
    }
}
