/*
 * Calls a setter only for an option that was given; where the value is dereferenced the test is
 * for presence, so a zero or false still counts.
 */
#include "app/options/PortOptions.h"

void ApplyPortOptions(TComm32& comm, const Options& options) {
    if (options.port) comm.SetCommPort(*options.port);
    if (options.baud) comm.SetBaudRate(*options.baud);
    if (options.readInterval) comm.SetReadInterval(*options.readInterval);
    if (options.log) comm.SetCommsLogFileName(*options.log);
    if (options.dtr) comm.SetDTR(*options.dtr);
    if (options.rts) comm.SetRTS(*options.rts);
    // Can only switch the setting on.
    if (options.lowLatency) comm.SetLowLatency(true);
    if (options.parity) comm.SetParity(*options.parity);
    if (options.flow) comm.SetFlowControl(*options.flow);
}
