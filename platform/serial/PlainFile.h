// A handle from CreateFileA on something that is not a terminal: a disk file,
// or a character device or pipe that is no serial port. Its reads and writes
// are synchronous (an OVERLAPPED, when given, supplies the offset and is
// completed before the call returns), as files are always ready.
#pragma once

#include "platform/serial/FileObject.h"

namespace platform {

// Takes ownership of `fd` (blocking mode, an exclusive or shared lock held as
// the share mode asked).
std::shared_ptr<FileObject> makePlainFile(int fd);

}  // namespace platform
