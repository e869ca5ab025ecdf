// Opens the port named on the command line, sends one line, prints what comes
// back for two seconds and closes.  Usage: echo_line PORT [TEXT]
#include <chrono>
#include <cstdio>
#include <string>

#include "component/Comm32.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: echo_line PORT [TEXT]\n");
        return 64;
    }
    TComm32 port(nullptr);
    port.SetCommPort(argv[1]);
    port.SetBaudRate(115200);
    port.SetOnReceiveData([](TObject*, void* buffer, uint16_t length) {
        std::fwrite(buffer, 1, length, stdout);
        std::fflush(stdout);
    });
    port.SetOnRequestHangup([](TObject*) { std::fprintf(stderr, "hang-up requested\n"); });
    try {
        port.OpenPort();
    } catch (const Exception& e) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], e.what());
        return 1;
    }
    std::string line = std::string(argc > 2 ? argv[2] : "hello") + "\r\n";
    port.SendData(line.data(), static_cast<uint16_t>(line.size()));

    // Events fire while this thread dispatches its messages.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left) + 1, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    port.ClosePort();
    return 0;
}
