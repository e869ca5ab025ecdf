// commtest: the test window of the serial-port component, its console front
// end, and a list of the machine's serial ports.
#include <iostream>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/Console.h"
#include "app/DemoDevice.h"
#include "app/Options.h"
#include "app/PortList.h"
#include "app/Window.h"

namespace {

int ListPorts(const Options& options) {
    std::cout << FormatPortList(ListSerialPorts());
    if (options.demo) {
        try {
            DemoDevice demo;
            std::cout << demo.Path() << "\tdemo\n";
        } catch (const std::system_error& E) {
            std::cerr << "commtest: no demo device: " << E.what() << '\n';
            return 1;
        }
    }
    return 0;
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
            return RunConsole(options);
        case Options::Mode::Window:
            break;
    }
    return RunWindow(argc, argv, options);
}
