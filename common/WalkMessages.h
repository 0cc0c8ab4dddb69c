// What monwickd and findsupported tell each other: the PPDs the daemon
// remembers (to findsupported's standard input) and the supported queues
// with the PPDs remembered after the walk (on its standard output).
//
// A message is a sequence of records, each a fixed number of fields, each
// field terminated by a NUL byte, and ends with the record ".":
//   P <queue> <modified> <configuration changed> <product: "-" none, "=" + text>
//     (times in decimal seconds since the epoch; 0 for a time not known)
//   Q <queue> <default: "0" or "1"> <product> <device URI, "" when none>
//   E <kind: decimal WalkError::Kind> <server> <reason>
// The PPD message holds P records only; the answer Q records, then P
// records, or else one E record alone: the walk could not ask the server
// (the daemon then keeps what it has). An E record's reason is not empty.
// Decoders accept nothing else: no unknown record, no empty queue name, no
// field longer than kMaxWalkFieldBytes, no more than kMaxWalkRecords records, and
// nothing after ".".
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/SupportedPrinters.h"

namespace orvan {

inline constexpr std::size_t kMaxWalkFieldBytes = 4096;
inline constexpr std::size_t kMaxWalkRecords = 65536;
// No message can be longer than this.
inline constexpr std::size_t kMaxWalkMessageBytes = std::size_t{2} * 1024 * 1024;

using PpdEntries = std::map<std::string, PpdProductCache::Entry>;

struct WalkAnswer {
    std::vector<SupportedQueue> queues;  // in the walk's order
    PpdEntries ppds;                     // what to remember for the next walk
    std::optional<WalkError> failure;    // set: the walk failed; queues, ppds empty
};

std::string EncodeWalkPpds(const PpdEntries& ppds);
std::string EncodeWalkAnswer(const WalkAnswer& answer);

// The decoded message, or none with the reason in `why`.
std::optional<PpdEntries> DecodeWalkPpds(std::string_view message, std::string* why);
std::optional<WalkAnswer> DecodeWalkAnswer(std::string_view message, std::string* why);

}  // namespace orvan
