// A program built once against the installed headers and run, unchanged, on
// a libcomm32.so built later with more private state in TComm32 and
// TPortMonitor: it must go on working, and the library must not touch memory
// past either component as this program sized it.
//
//   layout_consumer PORT     PORT: a pseudo-terminal whose far side echoes
//
// Prints "sizeof(TComm32) N" and "sizeof(TPortMonitor) N" (the sizes this
// program was compiled with), then what it checked. Exits 0 when all held, 1 at the first check
// that failed.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "component/Comm32.h"
#include "component/PortMonitor.h"

namespace {

constexpr unsigned char kPattern = 0xA5;
constexpr size_t kTrailer = 256;  // bytes watched right after the component

// The component is built into storage this program sized, followed by bytes
// of a known pattern: a library whose TComm32 is larger than this program
// believes writes into them as it constructs its fields.
alignas(TComm32) unsigned char storage[sizeof(TComm32) + kTrailer];
alignas(TPortMonitor) unsigned char monitorStorage[sizeof(TPortMonitor) + kTrailer];

template <size_t N>
bool TrailerIntact(const unsigned char (&bytes)[N], size_t size) {
    for (size_t i = size; i < N; ++i) {
        if (bytes[i] != kPattern) return false;
    }
    return true;
}

bool TrailerIntact() { return TrailerIntact(storage, sizeof(TComm32)); }

int Fail(const char* what) {
    std::printf("FAILED: %s\n", what);
    return 1;
}

// Dispatches this thread's messages until `received` holds `expected` or
// ten seconds have passed.
bool PumpUntil(const std::string& received, const std::string& expected) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto now = std::chrono::steady_clock::now();
         now < end && received.find(expected) == std::string::npos;
         now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left) + 1, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    return received.find(expected) != std::string::npos;
}

// A port monitor in storage this program sized: a device node made in a
// scratch folder it watches is reported, and nothing is written past it.
int CheckPortMonitor() {
    std::printf("sizeof(TPortMonitor) %zu\n", sizeof(TPortMonitor));
    char folder[] = "/tmp/layout-consumer-XXXXXX";
    if (!::mkdtemp(folder)) return Fail("mkdtemp");
    const std::string node = std::string(folder) + "/ttyUSB7";
    std::memset(monitorStorage, kPattern, sizeof monitorStorage);
    auto* monitor = new (monitorStorage) TPortMonitor(nullptr);
    std::string arrived;
    monitor->SetFolders({folder});
    monitor->SetOnPortArrived([&arrived](TObject*, const std::string& name) { arrived += name; });
    bool ok = monitor->Folders().size() == 1 && monitor->OnPortArrived() && monitor->Open() &&
              monitor->Active();
    if (ok) {
        const int fd = ::open(node.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        ok = fd >= 0 && PumpUntil(arrived, "ttyUSB7");
    }
    monitor->Close();
    monitor->~TPortMonitor();
    ::unlink(node.c_str());
    ::rmdir(folder);
    if (!ok) return Fail("the port monitor did not report the node made in its folder");
    std::printf("the port monitor reported the node\n");
    if (!TrailerIntact(monitorStorage, sizeof(TPortMonitor))) {
        return Fail("the port monitor wrote past itself");
    }
    std::printf("nothing written past the port monitor's %zu bytes\n", sizeof(TPortMonitor));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: layout_consumer PORT\n");
        return 64;
    }
    std::printf("sizeof(TComm32) %zu\n", sizeof(TComm32));
    std::memset(storage, kPattern, sizeof storage);
    auto* port = new (storage) TComm32(nullptr);
    if (!TrailerIntact()) return Fail("the constructor wrote past the component");

    // Every property read back as set.
    port->SetCommPort(argv[1]);
    port->SetBaudRate(115200);
    port->SetBits(7);
    port->SetStopBits(2);
    port->SetReadInterval(5);
    port->SetLowLatency(true);
    std::string received;
    port->SetOnReceiveData([&received](TObject*, void* buffer, uint16_t length) {
        received.append(static_cast<const char*>(buffer), length);
    });
    if (port->CommPort() != argv[1] || port->BaudRate() != 115200 || port->Bits() != 7 ||
        port->StopBits() != 2 || port->ReadInterval() != 5 || !port->LowLatency() ||
        !port->OnReceiveData()) {
        return Fail("a property did not read back as set");
    }
    std::printf("properties read back as set\n");

    // A line out and back through the worker threads and the owner's events.
    try {
        port->OpenPort();
    } catch (const Exception& e) {
        std::printf("FAILED: OpenPort: %s\n", e.what());
        return 1;
    }
    const std::string line = "grown library hello\r\n";
    if (!port->SendData(line.data(), static_cast<uint16_t>(line.size()))) {
        return Fail("SendData");
    }
    if (!PumpUntil(received, line)) return Fail("the line did not come back");
    port->ClosePort();
    std::printf("the line came back\n");

    port->~TComm32();
    if (!TrailerIntact()) return Fail("the component wrote past itself");
    std::printf("nothing written past the component's %zu bytes\n", sizeof(TComm32));
    return CheckPortMonitor();
}
