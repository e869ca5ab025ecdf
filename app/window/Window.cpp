/*
 * Runs the test window from the display check to the exit code of Qt's loop. The locals are
 * destroyed in reverse order: the memo dump writes its last text while the form still lives, and
 * the form goes before the demo device and the application object.
 */
#include "app/window/Window.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <system_error>

#include "app/demo/DemoDevice.h"
#include "app/options/PortOptions.h"
#include "app/window/Application.h"
#include "app/window/MemoDump.h"
#include "app/window/Unit1.h"

int RunWindow(int& argc, char** argv, const Options& options) {
    // Without any display Qt would abort; say what to do instead.
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // A variable set to an empty string counts as unset. QT_QPA_PLATFORM is enough alone, as it
    // can choose a platform that needs no display.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::cerr << "commtest: no display (DISPLAY is not set); "
                     "commtest --console runs without one\n";
        return 1;
    }
    TApplication Application(argc, argv);

    // Made before the window so that it outlives the component on it.
    std::optional<DemoDevice> demo;
    if (options.demo) {
        try {
            demo.emplace();
        } catch (const std::system_error& E) {
            std::cerr << "commtest: no demo device: " << E.what() << '\n';
            return 1;
        }
    }

    TForm1 Form1;
    ApplyPortOptions(*Form1.Comm321, options);
    // Set after the options, so that the demo device's path replaces the port chosen before.
    if (demo) Form1.Comm321->SetCommPort(demo->Path());
    std::optional<MemoDump> dump;
    if (options.memoDump) dump.emplace(Form1, QString::fromStdString(*options.memoDump));

    Form1.show();
    return Application.exec();
}
