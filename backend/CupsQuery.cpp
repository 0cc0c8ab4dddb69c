// The backend's Get-Printer-Attributes request for printer-supply-description.
#include "backend/CupsQuery.h"

#include <cups/cups.h>

#include <fstream>
#include <string>

#include "backend/MarkerReport.h"
#include "common/PrinterUri.h"

namespace orvan::backend {
namespace {

// Asks cupsd, over a fresh connection for each question, for one attribute of a queue, and reads
// the answer into a plain value. QueueLowLevel tries cupsd first, then the PPD, then the default,
// with -1 passed between the steps as "not set". CupsHoldsSupplyDescription only looks whether its
// attribute is present and reports separately whether cupsd answered at all.
constexpr int kConnectTimeoutMs = 5000;
constexpr double kRequestTimeoutSeconds = 5.0;

constexpr char kQueueLowLevelAttribute[] = "orvan-low-level-default";
constexpr char kPpdLowLevelKeyword[] = "*orvan-low-level-default:";
constexpr std::size_t kMaxPpdLine = 4096;

// The queue's orvan-low-level-default as cupsd holds it, or -1.
int LowLevelFromCupsd(const char* queue) {
    if (queue == nullptr || queue[0] == '\0') return -1;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                kConnectTimeoutMs, nullptr);
    if (http == nullptr) return -1;
    // Without a callback, a request that stalls this long is given up instead of waiting on.
    httpSetTimeout(http, kRequestTimeoutSeconds, nullptr, nullptr);
    const std::string uri = PrinterUri(queue);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 kQueueLowLevelAttribute);
    ipp_t* answer = cupsDoRequest(http, request, "/");
    // cupsDoRequest has already freed the request, and the answer does not depend on the
    // connection.
    httpClose(http);
    int level = -1;
    // The successful IPP status codes are the lowest ones and end at IPP_STATUS_OK_CONFLICTING;
    // anything above is an error.
    if (answer != nullptr && ippGetStatusCode(answer) <= IPP_STATUS_OK_CONFLICTING) {
        ipp_attribute_t* found = ippFindAttribute(answer, kQueueLowLevelAttribute, IPP_TAG_ZERO);
        // The value may come back as an integer or as text. Both go through LowLevelFromText, so
        // the same rules apply to either.
        if (found != nullptr && ippGetValueTag(found) == IPP_TAG_INTEGER)
            level = LowLevelFromText(std::to_string(ippGetInteger(found, 0)));
        else if (found != nullptr && ippGetString(found, 0, nullptr) != nullptr)
            level = LowLevelFromText(ippGetString(found, 0, nullptr));
    }
    ippDelete(answer);
    return level;
}

// The PPD's "*orvan-low-level-default: N" (N may be quoted), or -1.
int LowLevelFromPpd(const char* ppdPath) {
    if (ppdPath == nullptr || ppdPath[0] == '\0') return -1;
    std::ifstream ppd(ppdPath, std::ios::binary);
    std::string line;
    while (ppd && std::getline(ppd, line)) {
        // The first line that starts with the keyword decides, even when its value turns out
        // unusable.
        if (line.size() > kMaxPpdLine || !line.starts_with(kPpdLowLevelKeyword)) continue;
        // The keyword's size less its final NUL is cut off, then blanks, quotes and a CR are
        // trimmed: a rest of ' "15"' followed by CR becomes "15".
        std::string value = line.substr(sizeof kPpdLowLevelKeyword - 1);
        const auto first = value.find_first_not_of(" \t\"");
        const auto last = value.find_last_not_of(" \t\r\"");
        if (first == std::string::npos) return -1;
        return LowLevelFromText(value.substr(first, last - first + 1));
    }
    return -1;
}

}  // namespace

int QueueLowLevel(const char* queue, const char* ppdPath) {
    int level = LowLevelFromCupsd(queue);
    if (level < 0) level = LowLevelFromPpd(ppdPath);
    return level < 0 ? kDefaultLowLevel : level;
}

// `answered` must not be null. It is set to false first, so every early return leaves it so, and
// to true only after a successful status.
bool CupsHoldsSupplyDescription(const char* queue, bool* answered) {
    *answered = false;
    if (queue == nullptr || queue[0] == '\0') return false;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                kConnectTimeoutMs, nullptr);
    if (http == nullptr) return false;
    httpSetTimeout(http, kRequestTimeoutSeconds, nullptr, nullptr);
    const std::string uri = PrinterUri(queue);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-supply-description");
    ipp_t* answer = cupsDoRequest(http, request, "/");
    httpClose(http);
    if (answer == nullptr || ippGetStatusCode(answer) > IPP_STATUS_OK_CONFLICTING) {
        // Accepts the null answer of a failed request.
        ippDelete(answer);
        return false;
    }
    *answered = true;
    const bool holds =
        ippFindAttribute(answer, "printer-supply-description", IPP_TAG_ZERO) != nullptr;
    ippDelete(answer);
    return holds;
}

}  // namespace orvan::backend
