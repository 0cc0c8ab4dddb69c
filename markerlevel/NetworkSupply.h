// markerlevel's network path: reading the status of a network queue's printer.
#pragma once

#include "PrinterStatus.h"

namespace orvan::ml {

// Exit status of markerlevel when a network queue yields no candidate address.
inline constexpr int kExitNoCandidate = 1;

// Reads the printer that `deviceUri` names into `status`. Returns 0 when the
// record was filled, otherwise markerlevel's exit status for the failure:
// kExitNoCandidate, or -1 when every candidate failed.
int ReadNetworkSupply(const char* deviceUri, PRINTER_STATUS* status);

}  // namespace orvan::ml
