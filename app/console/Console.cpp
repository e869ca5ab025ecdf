/*
 * Runs one console session built from the options and returns its exit status.
 */
#include "app/console/Console.h"

#include "app/console/ConsoleSession.h"

int RunConsole(const Options& options) { return ConsoleSession(options).Run(); }
