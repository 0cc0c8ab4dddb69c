// CUPS's list of destinations as libcups's cupsGetDests makes it, from what
// the server lists and the user's settings: the order, the instances the
// lpoptions files add, and which destination is the default. The walk of
// supported queues and the status view both take their order from here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvan {

// One queue as the server's CUPS-Get-Printers answer lists it.
struct ListedQueue {
    std::string name;
    bool serverDefault = false;  // printer-type has CUPS_PRINTER_DEFAULT
};

// What besides the server's list chooses the destinations and the default.
struct DestinationSettings {
    std::optional<std::string> lpdest;   // $LPDEST
    std::optional<std::string> printer;  // $PRINTER
    std::string serverOptions;           // the text of the server's lpoptions file
    std::string userOptions;             // the text of the user's lpoptions file
};

// One destination: a queue, or an instance of it.
struct CupsDestination {
    std::size_t listed = 0;  // index of its queue in the listing
    std::string name;        // the queue's name as listed
    std::string instance;    // "" for the queue itself
    bool isDefault = false;
};

// The destinations in libcups's order: names compared with ASCII letters
// folded to lower case, byte by byte as (signed) chars, a queue before its
// instances, instances by name alike. A listed name equal to an earlier one
// but for case is left out, as libcups leaves it out. Instances are those
// that "Dest" and "Default" lines of either lpoptions text give for a
// listed queue. The default: $LPDEST, else $PRINTER (unless "lp"), then no
// default at all when it names no destination; else the last "Default" of
// the user's lpoptions, else of the server's, when it names a destination;
// else the queue the server marks as its default. A default naming an
// instance marks that instance and no queue. No I/O.
std::vector<CupsDestination> OrderDestinations(const std::vector<ListedQueue>& listed,
                                               const DestinationSettings& settings);

// The settings of the user running this, as libcups reads them: the
// environment, "$CUPS_SERVERROOT/lpoptions" (default "/etc/cups") and
// "$HOME/.cups/lpoptions", each file read up to kMaxLpoptionsBytes.
DestinationSettings ReadDestinationSettings();

inline constexpr std::size_t kMaxLpoptionsBytes = 1 << 20;

}  // namespace orvan
