// The test window: one serial-port component, three buttons (open the port,
// send a typed line, close the port) and a memo that shows every received
// chunk as a line. Which buttons are enabled is the window's whole state.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>

#include "app/window/QueuePump.h"
#include "component/Comm32.h"
#include "ui_Unit1.h"

class TForm1 : public QWidget, public Ui_TForm1 {
    Q_OBJECT

  public:
    // Builds the window from its stored description (Unit1.ui) and gives the
    // component its stored properties. Must run on the thread that runs Qt's
    // loop: the component's messages are dispatched from that loop.
    explicit TForm1(QWidget* parent = nullptr);
    // Destroys the component, which closes a port that is still open.
    ~TForm1() override;

    std::unique_ptr<TComm32> Comm321;

    void OpenButtonClick(TObject* Sender);
    void CloseButtonClick(TObject* Sender);
    void SendButtonClick(TObject* Sender);
    void Comm321ReceiveData(TObject* Sender, void* Buffer, uint16_t BufferLength);

  signals:
    // After a received chunk was added to the memo (for a test-only dump).
    void MemoLineAdded();

  private:
    QueuePump FPump;
};
