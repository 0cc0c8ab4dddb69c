// The supported-printer enumeration over libcups.
#include "SupportedPrinters.h"

#include <unistd.h>

#include <algorithm>

#include "CupsLibrary.h"

namespace orvan::svc {
namespace {

// The queue's PPD "Product" value; false when there is none. The temporary
// PPD file libcups hands out is removed here.
bool ReadPpdProduct(const CupsLibrary& cups, const char* queueName, std::string* product) {
    const char* ppdPath = cups.getPPD(queueName);
    if (ppdPath == nullptr) return false;
    std::string path = ppdPath;  // libcups reuses its buffer
    ppd_file_t* ppd = cups.ppdOpenFile(path.c_str());
    bool found = false;
    if (ppd != nullptr) {
        ppd_attr_t* attr = cups.ppdFindAttr(ppd, "Product", nullptr);
        if (attr != nullptr && attr->value != nullptr) {
            *product = attr->value;
            found = true;
        }
        cups.ppdClose(ppd);
    }
    unlink(path.c_str());
    return found;
}

}  // namespace

bool IsSupportedProduct(std::string_view product) {
    return std::find(kSupportedProducts.begin(), kSupportedProducts.end(), product) !=
           kSupportedProducts.end();
}

void ForEachSupportedQueue(const SupportedQueueVisitor& visit) {
    const CupsLibrary* cups = Cups();
    if (cups == nullptr) return;
    cups_dest_t* dests = nullptr;
    int destCount = cups->getDests(&dests);
    for (int i = 0; i < destCount; ++i) {
        const cups_dest_t& dest = dests[i];
        if (dest.instance != nullptr || dest.name == nullptr) continue;
        std::string product;
        if (!ReadPpdProduct(*cups, dest.name, &product) || !IsSupportedProduct(product)) continue;
        if (!visit(SupportedQueue{dest.name, product, dest.is_default != 0})) break;
    }
    cups->freeDests(destCount, dests);
}

std::vector<SupportedQueue> ListSupportedQueues(std::size_t limit) {
    std::vector<SupportedQueue> queues;
    if (limit == 0) return queues;
    ForEachSupportedQueue([&](const SupportedQueue& queue) {
        queues.push_back(queue);
        return queues.size() < limit;
    });
    return queues;
}

}  // namespace orvan::svc
