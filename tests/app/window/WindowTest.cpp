// The test window on Qt's offscreen platform, with a real component on a real
// pseudo-terminal: its stored description, the state table, the error box,
// the input dialog and what goes out and comes in.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <memory>
#include <string>

#include "app/window/Application.h"
#include "app/window/ErrorBoxText.h"
#include "app/window/Unit1.h"
#include "component/Hooks.h"
#include "platform/objects/TestSeams.h"
#include "support/Pty.h"
#include "support/Pump.h"
#include "support/window/ModalWatch.h"

namespace {

using testsupport::kLimitMs;
using testsupport::ModalWatch;
using testsupport::Pty;

// Which buttons are enabled: open, send, close.
struct ButtonStates {
    bool open, send, close;
    bool operator==(const ButtonStates&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ButtonStates& s) {
    return os << "{open " << s.open << ", send " << s.send << ", close " << s.close << "}";
}
ButtonStates StatesOf(const TForm1& form) {
    return {form.OpenButton->isEnabled(), form.SendButton->isEnabled(),
            form.CloseButton->isEnabled()};
}
constexpr ButtonStates kClosed{true, false, false};
constexpr ButtonStates kOpen{false, true, true};

QString FirstLine(const TForm1& form) { return form.Memo1->document()->firstBlock().text(); }

// What the input dialog showed, and what the test did in it.
struct DialogSeen {
    QString title, prompt, initialText, editedText;
    int maxLength = -1;
    bool okIsDefault = false;
};

// Types `text` into `edit` as key presses, one character each (QTest's own
// typing knows only ASCII).
void TypeText(QWidget* edit, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
        QApplication::sendEvent(edit, &release);
    }
}

// Clicks SendButton; in the real dialog, types `keys` (as key presses) and
// ends it with `endKey` (Return or Escape).
DialogSeen SendThroughDialog(TForm1& form, const QString& keys, Qt::Key endKey,
                             const std::function<void()>& whileOpen = {}) {
    DialogSeen seen;
    ModalWatch watch([&](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        if (!dialog) {
            ADD_FAILURE() << "the modal window is not an input dialog";
            w->close();
            return;
        }
        seen.title = dialog->windowTitle();
        seen.prompt = dialog->labelText();
        auto* edit = dialog->findChild<QLineEdit*>();
        seen.initialText = edit->text();
        seen.maxLength = edit->maxLength();
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "OK") seen.okIsDefault = button->isDefault();
        }
        if (whileOpen) whileOpen();
        TypeText(edit, keys);
        seen.editedText = edit->text();
        QTest::keyClick(edit, endKey);
    });
    form.SendButton->click();
    EXPECT_TRUE(watch.Fired()) << "no dialog was shown";
    return seen;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        form->Comm321->SetCommPort(peer.SlavePath());
        form->show();
    }
    void TearDown() override { form.reset(); }

    void Open() {
        form->OpenButton->click();
        ASSERT_EQ(StatesOf(*form), kOpen);
    }
    // The bytes the far side receives next, exactly `count` of them.
    std::string Received(size_t count) {
        std::string bytes(count, '\0');
        if (!peer.ReadExactly(bytes)) return "<only part arrived>";
        return bytes;
    }

    Pty peer{{.raw = true}};
    std::unique_ptr<TForm1> form;
};

TEST(WindowDescription, ControlsComponentAndWindowAreAsStored) {
    TForm1 form;
    EXPECT_EQ(form.windowTitle(), "Form1");
    EXPECT_EQ(form.size(), QSize(387, 209));
    EXPECT_EQ(form.minimumSize(), QSize(387, 209));
    EXPECT_EQ(form.maximumSize(), QSize(387, 209));
    EXPECT_EQ(form.pos(), QPoint(192, 114));

    struct Control {
        QWidget* widget;
        QRect geometry;
        QString text;
        bool enabled;
    } controls[] = {
        {form.Memo1, {8, 40, 369, 161}, "Memo1", true},
        {form.OpenButton, {8, 8, 89, 25}, "Открыть порт", true},
        {form.CloseButton, {288, 8, 89, 25}, "Закрыть порт", false},
        {form.SendButton, {144, 8, 89, 25}, "Послать", false},
    };
    for (const Control& c : controls) {
        EXPECT_EQ(c.widget->parentWidget(), &form) << c.text.toStdString();
        EXPECT_EQ(c.widget->geometry(), c.geometry) << c.text.toStdString();
        EXPECT_EQ(c.widget->isEnabled(), c.enabled) << c.text.toStdString();
        if (auto* button = qobject_cast<QPushButton*>(c.widget)) {
            EXPECT_EQ(button->text(), c.text);
        }
    }
    EXPECT_EQ(form.Memo1->toPlainText(), "Memo1");
    EXPECT_EQ(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(form.Memo1->isReadOnly());

    // Tab order 0..3: Memo1, OpenButton, CloseButton, SendButton.
    QWidget* expected[] = {form.Memo1, form.OpenButton, form.CloseButton, form.SendButton};
    QWidget* w = form.Memo1;
    for (int i = 1; i < 4; ++i) {
        do {
            w = w->nextInFocusChain();
        } while (w->focusPolicy() == Qt::NoFocus || w->parentWidget() != &form);
        EXPECT_EQ(w, expected[i]) << "tab stop " << i;
    }

    const TComm32& c = *form.Comm321;
    EXPECT_EQ(c.BaudRate(), 9600u);
    EXPECT_EQ(c.Bits(), 8u);
    EXPECT_EQ(c.StopBits(), 1u);
    EXPECT_EQ(c.CommPort(), "COM2");
    EXPECT_EQ(c.ReadInterval(), 25);
    EXPECT_TRUE(c.CommsLogFileName().empty());
    EXPECT_TRUE(static_cast<bool>(c.OnReceiveData()));
    EXPECT_FALSE(static_cast<bool>(c.OnRequestHangup()));
}

TEST_F(WindowTest, OpenAndCloseFollowTheStateTable) {
    EXPECT_EQ(StatesOf(*form), kClosed);
    form->OpenButton->click();
    EXPECT_EQ(StatesOf(*form), kOpen);
    form->CloseButton->click();
    EXPECT_EQ(StatesOf(*form), kClosed);
    form->OpenButton->click();
    EXPECT_EQ(StatesOf(*form), kOpen);
}

TEST_F(WindowTest, AnOpenPortThatReturnsFalseLeavesTheWindowClosed) {
    // OpenPort gives False without raising when it has no close event.
    platform::testseams::FailNextCall(platform::testseams::Call::CreateEvent,
                                      ERROR_NOT_ENOUGH_MEMORY);
    form->OpenButton->click();
    platform::testseams::ClearFaults();
    EXPECT_EQ(StatesOf(*form), kClosed);
    EXPECT_EQ(comm32_internal::TestAccess::CommHandle(*form->Comm321), nullptr);
    form->OpenButton->click();
    EXPECT_EQ(StatesOf(*form), kOpen);
}

TEST_F(WindowTest, AFailedOpenShowsTheErrorBoxAndKeepsTheButtons) {
    struct Case {
        const char* port;
        const char* message;
    } cases[] = {
        // A missing device, as COM2 is on a machine without a second port.
        {"/nonexistent/ttyS1", "Ошибка открытия порта."},
        // An ordinary file: not a character device. Ends in a blank: no full stop.
        {"", "Неверный указатель. "},
    };
    char file[] = "/tmp/commtest-not-a-port-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    cases[1].port = file;
    for (const Case& c : cases) {
        form->Comm321->SetCommPort(c.port);
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        ModalWatch watch([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            box->button(QMessageBox::Ok)->click();
        });
        form->OpenButton->click();
        EXPECT_TRUE(watch.Fired()) << c.port;
        EXPECT_EQ(text, QString::fromUtf8(c.message)) << c.port;
        EXPECT_EQ(title, ProgramTitle(QCoreApplication::applicationFilePath()));
        EXPECT_EQ(icon, QMessageBox::Critical);
        EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(StatesOf(*form), kClosed) << c.port;
    }
    ::unlink(file);
    // The program goes on: the same window opens a real port afterwards.
    form->Comm321->SetCommPort(peer.SlavePath());
    Open();
}

// A log that cannot be written (every write to /dev/full fails) makes
// ClosePort raise once it has closed the port: the error box shows, and the
// buttons still follow the port, which is closed.
TEST_F(WindowTest, ACloseThatRaisesStillLeavesTheButtonsClosed) {
    form->Comm321->SetCommsLogFileName("/dev/full");
    Open();
    QString text;
    ModalWatch watch([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    form->CloseButton->click();
    EXPECT_TRUE(watch.Fired()) << "ClosePort did not raise";
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(comm32_internal::TestAccess::CommHandle(*form->Comm321), nullptr);
    ASSERT_EQ(StatesOf(*form), kClosed);
    // With a log that works, the same window opens the port again.
    form->Comm321->SetCommsLogFileName("");
    ModalWatch unexpected([](QWidget* w) {
        ADD_FAILURE() << "a message box";
        if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(QMessageBox::Ok)->click();
    });
    Open();
    EXPECT_FALSE(unexpected.Fired());
}

TEST_F(WindowTest, OpeningTwiceReportsThePortAlreadyOpen) {
    Open();
    QString text;
    ModalWatch watch([&](QWidget* w) {
        text = qobject_cast<QMessageBox*>(w)->text();
        qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
    });
    // The button is disabled in the open state; the handler is called as the
    // event would call it, to show the message of a second OpenPort.
    RunHandler([&] { form->OpenButtonClick(form->Comm321.get()); });
    EXPECT_TRUE(watch.Fired());
    EXPECT_EQ(text, "Порт уже открыт.");
    EXPECT_EQ(StatesOf(*form), kOpen);
}

TEST_F(WindowTest, TheDialogAsksForTheLineAndOkWithNothingSendsCrLf) {
    Open();
    const DialogSeen seen = SendThroughDialog(*form, "", Qt::Key_Return);
    EXPECT_EQ(seen.title, "Запрос данных");
    EXPECT_EQ(seen.prompt, "Введите данные, которые надо отправить");
    EXPECT_EQ(seen.initialText, "");
    EXPECT_EQ(seen.maxLength, 255);
    EXPECT_TRUE(seen.okIsDefault);
    EXPECT_EQ(Received(2), "\r\n");
}

TEST_F(WindowTest, TheDialogTakes255CharactersAndTheyGoOutWithCrLf) {
    Open();
    const QString typed(256, u'x');
    const DialogSeen seen = SendThroughDialog(*form, typed, Qt::Key_Return);
    EXPECT_EQ(seen.editedText, QString(255, u'x'));
    EXPECT_EQ(Received(257), std::string(255, 'x') + "\r\n");
    // Nothing followed: the next bytes on the line are the next request's.
    SendThroughDialog(*form, "end", Qt::Key_Return);
    EXPECT_EQ(Received(5), "end\r\n");
}

TEST_F(WindowTest, CancelSendsNothing) {
    Open();
    SendThroughDialog(*form, "not this", Qt::Key_Escape);
    SendThroughDialog(*form, "this", Qt::Key_Return);
    EXPECT_EQ(Received(6), "this\r\n");
}

TEST_F(WindowTest, ACyrillicLineGoesOutAsWindows1251) {
    Open();
    SendThroughDialog(*form, "Привет, мир! Ёё №1 €", Qt::Key_Return);
    const std::string expected =
        "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xA8\xB8 \xB9"
        "1 \x88\r\n";
    EXPECT_EQ(Received(expected.size()), expected);
}

TEST_F(WindowTest, ReceivedChunksBecomeMemoLinesAfterMemo1) {
    Open();
    QSignalSpy added(form.get(), &TForm1::MemoLineAdded);
    struct Case {
        std::string sent;
        const char* memoTail;
    } cases[] = {
        {"hello", "hello"},
        {std::string("ab\0cd", 5), "ab"},
        {"\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        {"two\r\nlines", "two\nlines"},
    };
    QString expectedMemo = "Memo1";
    for (const Case& c : cases) {
        const int before = static_cast<int>(added.count());
        ASSERT_TRUE(peer.WriteAll(c.sent));
        while (added.count() == before) ASSERT_TRUE(added.wait(kLimitMs)) << c.memoTail;
        expectedMemo += "\n" + QString::fromUtf8(c.memoTail);
        EXPECT_EQ(form->Memo1->toPlainText(), expectedMemo);
    }
    EXPECT_EQ(FirstLine(*form), "Memo1");
}

TEST_F(WindowTest, DataKeepsShowingWhileTheDialogIsOpen) {
    Open();
    bool shownWhileOpen = false;
    SendThroughDialog(*form, "", Qt::Key_Escape, [&] {
        QSignalSpy added(form.get(), &TForm1::MemoLineAdded);
        peer.WriteAll("during");
        shownWhileOpen = added.wait(kLimitMs);
    });
    EXPECT_TRUE(shownWhileOpen);
    EXPECT_EQ(form->Memo1->toPlainText(), "Memo1\nduring");
}

TEST_F(WindowTest, ClosingTheWindowClosesAnOpenPort) {
    Open();
    form.reset();
    // The port is free again: an exclusive opener gets it.
    HANDLE again = CreateFileA(peer.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

}  // namespace
