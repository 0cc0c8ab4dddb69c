// The status view's PPD answers: each queue's "Product", fetched from CUPS
// or taken from the user's product cache.
#include <cups/ppd.h>
#include <unistd.h>

#include "service/view/QueueStatusDetail.h"

namespace orvan::view::detail {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
PpdAnswer FetchProduct(CupsConnection& connection, const std::string& queue) {
    PpdAnswer answer;
    if (connection.GiveUpIfExpired()) return answer;
    std::time_t modified = 0;
    char path[1024] = "";
    const http_status_t status =
        cupsGetPPD3(connection.http(), queue.c_str(), &modified, path, sizeof path);
    path[sizeof path - 1] = '\0';
    answer.modified = modified;
    if (status == HTTP_STATUS_OK && path[0] != '\0') {
        if (ppd_file_t* ppd = ppdOpenFile(path); ppd != nullptr) {
            answer.havePpd = true;
            ppd_attr_t* attr = ppdFindAttr(ppd, "Product", nullptr);
            if (attr != nullptr && attr->value != nullptr) answer.product = attr->value;
            ppdClose(ppd);
        }
    }
    if (path[0] != '\0') unlink(path);
    return answer;
}
#pragma GCC diagnostic pop

}  // namespace

// The queue's PPD answer: from the cache when the listing shows the queue
// unchanged since it was kept, else fetched (and kept). A class is always
// asked: its answer is its first member's PPD, whose changes its own
// configuration time does not show.
PpdAnswer ProductOf(CupsConnection& connection, const CupsQueue& queue, ProductLookup& products) {
    const bool isClass = (queue.type & CUPS_PRINTER_CLASS) != 0;
    if (!isClass) {
        if (auto kept = products.kept.Valid(queue.name, queue.configChanged)) {
            products.seen.insert_or_assign(queue.name, *kept);
            return PpdAnswer{kept->havePpd, kept->product, kept->modified};
        }
    }
    PpdAnswer answer = FetchProduct(connection, queue.name);
    if (!isClass && !connection.timedOut() && queue.configChanged != 0) {
        products.seen.insert_or_assign(
            queue.name, PpdProductCache::Entry{PpdTimeToKeep(answer.modified), queue.configChanged,
                                               answer.product, answer.havePpd});
    }
    return answer;
}

}  // namespace orvan::view::detail
