// markerlevel's network path.
#include "NetworkSupply.h"

namespace orvan::ml {

// Network reading is not available in this build yet: no URI gives a
// candidate address.
int ReadNetworkSupply(const char* /*deviceUri*/, PRINTER_STATUS* /*status*/) {
    return kExitNoCandidate;
}

}  // namespace orvan::ml
