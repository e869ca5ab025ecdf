// Acting on the application's next modal dialog from inside its own loop, so
// that a test drives the real dialog or message box: the action runs as soon
// as the dialog is shown and its loop turns.
#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace testsupport {

class ModalWatch : public QObject {
  public:
    // Watches every widget of the application until the first modal window shows.
    explicit ModalWatch(std::function<void(QWidget*)> action);
    ~ModalWatch() override;
    bool Fired() const { return fired_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void(QWidget*)> action_;
    bool fired_ = false;
};

}  // namespace testsupport
