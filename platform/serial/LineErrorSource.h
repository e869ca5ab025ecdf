// Where a terminal backend learns of line errors, for tests: a pseudo-terminal
// has neither the driver's error counters nor in-band error marks, so a test
// stands in for a UART's driver here. A backend takes the source in force when
// it is made and keeps it; with none (the product, always) it asks the driver.
// Internal: not installed, never set by the product.
#pragma once

#include "platform/terminal/ParityMarks.h"

namespace platform {

class LineErrorSource {
  public:
    virtual ~LineErrorSource() = default;
    // The driver's error counters of terminal `fd`; false when it keeps none.
    // At open this decides whether errors are marked in-band (PARMRK) and
    // reads go through the mark parser; after each such read it gives the
    // counters that tell parity from framing errors.
    virtual bool readCounters(int fd, LineCounters& counters) = 0;
};

// The source for backends made from now on; nullptr for the driver's own.
// Returns the one it replaces. The source must outlive those backends.
LineErrorSource* setLineErrorSource(LineErrorSource* source);
LineErrorSource* lineErrorSource();

}  // namespace platform
