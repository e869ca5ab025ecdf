// Room app/window/: the Qt test window, the one room that links Qt.
//
// The program's start and end with the test window: initialise the
// application, create Form1 (and with it the component), show it, dispatch
// until it is closed, destroy it with the component.
#pragma once

#include "app/options/Options.h"

int RunWindow(int& argc, char** argv, const Options& options);
