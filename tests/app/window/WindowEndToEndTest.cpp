// The real window under a real X server (Xvfb): started as `commtest --demo`,
// driven with xdotool as a user would (click "Открыть порт" and "Послать",
// type a line into the dialog, Enter), the echoed line read from the memo of
// that window (through its test-only memo dump), a screenshot taken, the
// port closed with "Закрыть порт" (seen in its trace log) and the window
// closed as a window manager would close it. Skipped only when Xvfb or xdotool is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/ChildProcess.h"
#include "support/Pump.h"

// Last: Xlib defines macros (Status, None, Bool) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

using testsupport::ChildProcess;
using testsupport::kLimitMs;
using Clock = std::chrono::steady_clock;

std::optional<std::string> FindInPath(const std::string& name) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until `path` holds `text`, woken by the file being written or renamed
// into place; false at the limit.
bool WaitForFileContaining(const fs::path& path, const std::string& text, int limitMs) {
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    inotify_add_watch(fd, path.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    bool found = false;
    for (;;) {
        if (ReadFile(path).find(text) != std::string::npos) {
            found = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) > 0) {
            char events[4096];
            while (::read(fd, events, sizeof events) > 0) {
            }
        }
    }
    ::close(fd);
    return found;
}

class EndToEnd : public ::testing::Test {
  protected:
    // Runs xdotool with `args` on the test's display; its standard output.
    std::string Xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), *xdotool);
        ChildProcess::Setup setup;
        setup.args = args;
        setup.env = {{"DISPLAY", display}};
        ChildProcess tool(setup);
        const std::optional<int> status = tool.WaitExit(kLimitMs);
        EXPECT_EQ(status, 0) << args[1] << " " << (args.size() > 2 ? args[2] : "") << ": "
                             << tool.Err();
        return tool.Out();
    }
    std::string FindWindow(const std::string& title) {
        const std::string out = Xdotool({"search", "--sync", "--onlyvisible", "--name", title});
        return out.substr(0, out.find('\n'));
    }
    void ClickAt(const std::string& window, int x, int y) {
        Xdotool({"mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y),
                 "click", "1"});
    }

    std::optional<std::string> xvfb = FindInPath("Xvfb");
    std::optional<std::string> xdotool = FindInPath("xdotool");
    std::string display;
};

TEST_F(EndToEnd, ALineTypedIntoTheRealWindowIsEchoedIntoItsMemo) {
    if (!xvfb || !xdotool) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup installs them)";

    // Xvfb on a display it picks itself, announced on a pipe once it is ready.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ChildProcess::Setup serverSetup;
    serverSetup.args = {*xvfb, "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"};
    serverSetup.passFd = ready[1];
    serverSetup.childFd = 3;
    ChildProcess server(serverSetup);
    ::close(ready[1]);
    ASSERT_TRUE(server.Started());
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    for (char c; ::poll(&p, 1, kLimitMs) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n';) {
        number += c;
    }
    ::close(ready[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << server.Err();
    display = ":" + number;

    char dir[] = "/tmp/commtest-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path dump = fs::path(dir) / "memo.txt";
    // The trace log shows that the close button reached the component: the
    // log is written out when ClosePort closes it.
    const fs::path trace = fs::path(dir) / "trace.log";

    ChildProcess::Setup appSetup;
    appSetup.args = {COMMTEST_PATH, "--demo", "--memo-dump",
                     dump.string(), "--log",  trace.string()};
    // The X11 platform plugin brings threads of its own (the X event reader,
    // a D-Bus connection) in uninstrumented libraries: ThreadSanitizer is told
    // to look only at instrumented code, LeakSanitizer to let the D-Bus
    // session's process-long allocation be.
    auto appended = [](const char* variable, const std::string& more) {
        const char* current = getenv(variable);
        return std::pair<std::string, std::string>(
            variable, std::string(current ? current : "") + ":" + more);
    };
    appSetup.env = {{"DISPLAY", display},
                    {"QT_QPA_PLATFORM", "xcb"},
                    appended("LSAN_OPTIONS", std::string("suppressions=") + COMMTEST_TEST_DIR +
                                                 "/lsan-x11-session.supp"),
                    appended("TSAN_OPTIONS", "ignore_noninstrumented_modules=1")};
    ChildProcess app(appSetup);
    ASSERT_TRUE(app.Started());

    const std::string window = FindWindow("^Form1$");
    ASSERT_FALSE(window.empty()) << "commtest: " << app.Err();
    ClickAt(window, 8 + 44, 8 + 12);    // "Открыть порт"
    ClickAt(window, 144 + 44, 8 + 12);  // "Послать"
    const std::string dialog = FindWindow("^Запрос данных$");
    ASSERT_FALSE(dialog.empty());
    Xdotool({"windowfocus", "--sync", dialog});
    const std::string line = "hello from xdotool";
    Xdotool({"type", "--delay", "20", line});
    Xdotool({"key", "Return"});

    ASSERT_TRUE(WaitForFileContaining(dump, "Memo1\n" + line + "\n", kLimitMs))
        << "memo: " << ReadFile(dump) << "\ncommtest: " << app.Err();

    // A screenshot of the window with its echoed line, from the X server.
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    const Window id = std::stoul(window);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x, id, &attributes));
    if (XImage* shot =
            XGetImage(x, id, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)) {
        QImage image(attributes.width, attributes.height, QImage::Format_RGB32);
        for (int row = 0; row < attributes.height; ++row) {
            for (int col = 0; col < attributes.width; ++col) {
                image.setPixel(col, row, static_cast<QRgb>(XGetPixel(shot, col, row)));
            }
        }
        XDestroyImage(shot);
        const std::string png = std::string(COMMTEST_BUILD_DIR) + "/commtest-window.png";
        EXPECT_TRUE(image.save(QString::fromStdString(png), "PNG")) << png;
    } else {
        ADD_FAILURE() << "no screenshot";
    }

    ClickAt(window, 288 + 44, 8 + 12);  // "Закрыть порт"
    EXPECT_TRUE(WaitForFileContaining(trace, "Stopping the Comm\r\n", kLimitMs))
        << "the close button did not close the port; trace: " << ReadFile(trace)
        << "\ncommtest: " << app.Err();
    EXPECT_TRUE(WaitForFileContaining(trace, "Closing Write Thread\r\n", kLimitMs))
        << "trace: " << ReadFile(trace);

    // Closed as a window manager closes a window: WM_DELETE_WINDOW.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = id;
    close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, id, False, NoEventMask, &close);
    XFlush(x);
    EXPECT_EQ(app.WaitExit(kLimitMs), 0) << app.Err();
    XCloseDisplay(x);

    EXPECT_EQ(ReadFile(dump).substr(0, 6 + line.size()), "Memo1\n" + line);
    fs::remove_all(dir);
    server.Signal(SIGTERM);
    server.WaitExit(kLimitMs);
}

}  // namespace
