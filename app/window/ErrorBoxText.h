// The texts of the default error box that reports an exception leaving a
// handler: its title, and its message (MessageFullStop.h).
#pragma once

#include <QString>

#include "app/text/MessageFullStop.h"

// The program's title: the file name without its folder, cut at its first
// full stop, every letter after the first in lower case ("/x/Project1.exe"
// gives "Project1"). The first letter is left as it is.
QString ProgramTitle(const QString& programFilePath);
