// The texts of the default error box that reports an exception leaving a
// handler: its title and its message.
#pragma once

#include <QString>
#include <string>

// The program's title: the file name without its folder, cut at its first
// full stop, every letter after the first in lower case ("/x/Project1.exe"
// gives "Project1"). The first letter is left as it is.
QString ProgramTitle(const QString& programFilePath);

// The message as shown: the 8-bit (Windows-1251) message with a full stop
// appended when the code of its last character is above that of '.': a
// message ending in a letter gets one; one ending in a blank, a comma or a
// full stop gets none.
std::string MessageWithFullStop(std::string message);
