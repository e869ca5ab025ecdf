/*
 * Builds a ConsoleSession from the options and returns its Run() status.
 */
#include "app/Console.h"

#include "app/ConsoleSession.h"

int RunConsole(const Options& options) { return ConsoleSession(options).Run(); }
