// printerpoll's IPP requests to the local CUPS server.
#include "service/printerpoll/PrintQueue.h"

#include <cups/cups.h>
#include <sys/socket.h>

#include <cstring>

#include "common/PrinterUri.h"

namespace orvan::svc {
namespace {

// Asks the CUPS server about one queue, with a new connection for each question. get_jobs hands
// its raw answer to the caller, and DeviceUriFromAnswer reads the URI from it without freeing it;
// get_printer_state does the whole exchange itself. Failures come back as a null answer, the fixed
// unsupported text or the idle state.
constexpr int kConnectTimeoutMs = 30000;

http_t* ConnectToServer(http_encryption_t encryption) {
    return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, encryption, 1,
                        kConnectTimeoutMs, nullptr);
}

void AddPrinterUri(ipp_t* request, const char* host, const char* queue) {
    // PrinterUri takes the queue first, while this helper takes the host first; a swapped pair
    // would still compile. The local string may end here because ippAddString copies the value.
    const std::string uri = PrinterUri(queue, host);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
}

}  // namespace

ipp_t* get_jobs(const char* queue) {
    http_t* http = ConnectToServer(HTTP_ENCRYPTION_IF_REQUESTED);
    if (http == nullptr) return nullptr;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    static const char* const kRequested[] = {"device-uri"};
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "first-printer-name", nullptr, queue);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                  kRequested);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    AddPrinterUri(request, "localhost", queue);
    // cupsDoRequest frees the request, so the answer is all that is left to own, and it stays
    // valid after the connection is closed.
    ipp_t* answer = cupsDoRequest(http, request, "/");
    httpClose(http);
    return answer;
}

std::string DeviceUriFromAnswer(ipp_t* answer) {
    std::string uri = kUnsupportedUri;
    if (answer == nullptr) return uri;
    // ippNextAttribute goes on from the position that ippFindAttribute left in the answer, so no
    // other search on `answer` may run inside this loop.
    for (ipp_attribute_t* attribute = ippFindAttribute(answer, "device-uri", IPP_TAG_URI);
         attribute != nullptr; attribute = ippNextAttribute(answer)) {
        const char* name = ippGetName(attribute);
        // Separators between attribute groups have no name, hence the null check before strcmp.
        if (name == nullptr || std::strcmp(name, "device-uri") != 0) continue;
        for (int i = 0; i < ippGetCount(attribute); ++i) {
            const char* value = ippGetString(attribute, i, nullptr);
            if (value != nullptr) uri.assign(value, strnlen(value, kMaxDeviceUriLength));
        }
    }
    return uri;
}

int get_printer_state(const char* queue) {
    http_t* http = ConnectToServer(cupsEncryption());
    if (http == nullptr) return kPrinterStateIdle;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    AddPrinterUri(request, cupsServer(), queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-state");
    ipp_t* answer = cupsDoRequest(http, request, "/");
    httpClose(http);
    int state = kPrinterStateIdle;
    // Without an answer or the attribute, nothing is found and the idle default stands.
    if (ipp_attribute_t* attribute = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM))
        state = ippGetInteger(attribute, 0);
    ippDelete(answer);
    return state;
}

}  // namespace orvan::svc
