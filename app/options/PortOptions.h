// Applies the port options of the command line to a component, over the
// stored properties it already has.
#pragma once

#include "app/options/Options.h"
#include "component/Comm32.h"

void ApplyPortOptions(TComm32& comm, const Options& options);
