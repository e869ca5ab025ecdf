#include "app/text/MessageFullStop.h"

std::string MessageWithFullStop(std::string message) {
    // Compared as unsigned bytes: every Cyrillic letter counts as above '.'.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}
