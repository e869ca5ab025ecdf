#include "app/window/Unit1.h"

#include <string>

#include "app/text/Cp1251.h"
#include "app/window/Application.h"
#include "app/window/InputQuery.h"
#include "app/window/ReceivedText.h"

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // A fixed single border: the .ui file's minimum and maximum size are the
    // client area; the stored position is the window's place on the screen.
    setFixedSize(387, 209);
    move(192, 114);

    Comm321 = std::make_unique<TComm32>(nullptr);
    Comm321->SetName("Comm321");
    Comm321->SetBaudRate(9600);
    Comm321->SetBits(8);
    Comm321->SetStopBits(1);
    Comm321->SetCommPort("COM2");
    Comm321->SetReadInterval(25);
    Comm321->SetOnReceiveData([this](TObject* Sender, void* Buffer, uint16_t BufferLength) {
        Comm321ReceiveData(Sender, Buffer, BufferLength);
    });

    connect(OpenButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { OpenButtonClick(Comm321.get()); }); });
    connect(CloseButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { CloseButtonClick(Comm321.get()); }); });
    connect(SendButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { SendButtonClick(Comm321.get()); }); });
}

TForm1::~TForm1() = default;

void TForm1::OpenButtonClick(TObject*) {
    // Enter the open state only when the port did open: OpenPort returns
    // false (without raising) when it could not create its close event.
    if (!Comm321->OpenPort()) return;
    SendButton->setEnabled(true);
    CloseButton->setEnabled(true);
    OpenButton->setEnabled(false);
}

void TForm1::CloseButtonClick(TObject*) {
    // ClosePort closes the port also when it raises afterwards (a trace line
    // that could not be written): the buttons show the closed port either
    // way, and the exception goes on to the error box.
    struct ShowClosed {
        TForm1& form;
        ~ShowClosed() {
            form.SendButton->setEnabled(false);
            form.CloseButton->setEnabled(false);
            form.OpenButton->setEnabled(true);
        }
    } showClosed{*this};
    Comm321->ClosePort();
}

void TForm1::SendButtonClick(TObject*) {
    QString Value;
    if (!InputQuery(this, QStringLiteral("Запрос данных"),
                    QStringLiteral("Введите данные, которые надо отправить"), Value)) {
        return;
    }
    const std::string Data = Utf8ToCp1251(Value.toStdString()) + "\r\n";
    Comm321->SendData(Data.data(), static_cast<uint16_t>(Data.size()));
}

void TForm1::Comm321ReceiveData(TObject*, void* Buffer, uint16_t) {
    Memo1->appendPlainText(ReceivedText(Buffer));
    emit MemoLineAdded();
}
