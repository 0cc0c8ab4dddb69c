// The supported-printer enumeration shared by monwickd and shmquery: the
// primary CUPS queues whose PPD "Product" names a supported model, in the
// order CUPS returns its destinations.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::svc {

// The supported model table, in the order the products are compared.
inline constexpr std::array<std::string_view, 6> kSupportedProducts = {
    "(ORVAN LX 210SU)",  "(ORVAN LX 210SUw)", "(ORVAN LX 210)",
    "(ORVAN LX 210w)",   "(ORVAN LX 211SUw)", "(ORVAN LX 211w)",
};

// True when `product` equals one of kSupportedProducts exactly (byte for
// byte, case-sensitive, the whole text).
bool IsSupportedProduct(std::string_view product);

struct SupportedQueue {
    std::string name;     // the CUPS queue name
    std::string product;  // its PPD "Product" value
    bool isDefault;       // the system's default destination
};

// Receives each supported queue in order; returns false to stop the walk.
using SupportedQueueVisitor = std::function<bool(const SupportedQueue&)>;

// Walks the destinations of the CUPS server the environment selects
// (cupsGetDests), skipping instances, and hands each primary queue whose PPD
// (cupsGetPPD, ppdOpenFile) has a supported "Product" attribute to `visit`.
// A queue whose PPD cannot be fetched or opened, or has no "Product", is
// skipped. The temporary PPD copies are removed. No destinations (or no
// server, or no loadable libcups) means no calls.
void ForEachSupportedQueue(const SupportedQueueVisitor& visit);

// The first `limit` supported queues, in order.
std::vector<SupportedQueue> ListSupportedQueues(std::size_t limit);

}  // namespace orvan::svc
