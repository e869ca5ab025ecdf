// A message as it is shown: with a full stop at its end where it needs one.
// For the error box and the console alike, so free of any toolkit.
#pragma once

#include <string>

// The message as shown: the 8-bit (Windows-1251) message with a full stop
// appended when the code of its last character is above that of '.': a
// message ending in a letter gets one; one ending in a blank, a comma or a
// full stop gets none.
std::string MessageWithFullStop(std::string message);
