/*
 * Builds the test window, applies the options over the form's own settings and runs Qt's loop,
 * whose result is the exit status. A demo device that cannot be made ends the run with 1 before
 * any window appears.
 */
#include "app/Window.h"

#include <iostream>
#include <optional>
#include <system_error>

#include "app/Application.h"
#include "app/DemoDevice.h"
#include "app/MemoDump.h"
#include "app/PortOptions.h"
#include "app/Unit1.h"

int RunWindow(int& argc, char** argv, const Options& options) {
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
    // Set after the options, so the demo device replaces a port named there.
    if (demo) Form1.Comm321->SetCommPort(demo->Path());
    // Declared after the form it uses, so it is destroyed first.
    std::optional<MemoDump> dump;
    if (options.memoDump) dump.emplace(Form1, QString::fromStdString(*options.memoDump));

    Form1.show();
    return Application.exec();
}
