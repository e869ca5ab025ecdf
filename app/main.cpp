// commtest: the test window of the serial-port component, its console front
// end, and a list of the machine's serial ports.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/console/Console.h"
#include "app/demo/DemoDevice.h"
#include "app/options/Options.h"
#include "app/ports/PortRoots.h"
#include "app/ports/PortWatch.h"
#include "app/window/Window.h"
#include "component/PortList.h"

namespace {

int ListPorts(const Options& options) {
    const TPortListRoots roots = PortRootsFromEnvironment();
    std::cout << FormatPortList(ListSerialPorts(roots));
    if (options.demo) {
        try {
            DemoDevice demo;
            TPortInfo entry;
            entry.Path = demo.Path();
            entry.Driver = "demo (built-in virtual device)";
            std::cout << FormatPortList({entry});
        } catch (const std::system_error& E) {
            std::cerr << "commtest: no demo device: " << E.what() << '\n';
            return 1;
        }
    }
    std::cout.flush();
    if (options.watch) return WatchPorts(roots);
    return 0;
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Nothing says which port to use: the user is shown the ones there are,
// instead of a guess at one (the window's COM2 is the first serial port,
// which a machine rarely has).
int NoDeviceNamed(const std::string& why) {
    const std::vector<TPortInfo> ports = ListSerialPorts(PortRootsFromEnvironment());
    std::cerr << "commtest: " << why << "; name the device: commtest DEVICE\n";
    if (ports.empty()) {
        std::cerr << "commtest: no serial ports found\n";
    } else {
        std::cerr << "commtest: the serial ports here:\n" << FormatPortList(ports);
    }
    return 1;
}

// A platform chosen with Qt's own -platform option counts as a display for
// the window's check, as QT_QPA_PLATFORM does: Qt reads the option itself.
void NoteToolkitPlatform(const Options& options) {
    const auto& args = options.toolkitArgs;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-platform" || args[i] == "--platform") {
            ::setenv("QT_QPA_PLATFORM", args[i + 1].c_str(), 1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const ParsedOptions parsed = ParseOptions(args);
    if (!parsed.options) {
        std::cerr << "commtest: " << parsed.error << '\n' << UsageText();
        return kUsageExitStatus;
    }
    const Options& options = *parsed.options;
    switch (options.mode) {
        case Options::Mode::Help:
            std::cout << HelpText();
            return 0;
        case Options::Mode::ListPorts:
            return ListPorts(options);
        case Options::Mode::Console:
            if (!options.port && !options.demo) return NoDeviceNamed("no device named");
            return RunConsole(options);
        case Options::Mode::Window:
            break;
    }
    NoteToolkitPlatform(options);
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) {
        if (options.port) {
            std::cerr << "commtest: no display (neither DISPLAY nor WAYLAND_DISPLAY is set) for "
                         "the window; commtest "
                      << *options.port << " runs the console on the port\n";
            return 1;
        }
        return NoDeviceNamed(
            "no display (neither DISPLAY nor WAYLAND_DISPLAY is set) for the "
            "window, and no device named for the console");
    }
    return RunWindow(argc, argv, options);
}
