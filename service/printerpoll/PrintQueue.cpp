// printerpoll's IPP requests to the local CUPS server.
#include "service/printerpoll/PrintQueue.h"

#include <sys/socket.h>

#include <cstring>

#include "common/CupsLibrary.h"

namespace orvan::printerpoll {
namespace {

// Asks CUPS for a queue's device URI or its printer state. Each question opens its own connection,
// sends one Get-Printer-Attributes request and closes the connection before the answer is read.
// The device URI takes three calls: get_jobs hands its answer to the caller, who passes it to
// DeviceUriFromAnswer and then to FreeAnswer. get_printer_state does all of it in one call and
// falls back to idle.
constexpr int kConnectTimeoutMs = kRequestTimeoutSeconds * 1000;

// Ends a request that waits longer than the time-out.
int GiveUp(http_t*, void*) {
    // libcups reads 0 as "stop waiting"; any other value would let the request wait for another
    // period.
    return 0;
}

http_t* ConnectToServer(const CupsLibrary& cups, http_encryption_t encryption) {
    // httpConnect2 takes its time-out in milliseconds, httpSetTimeout below in seconds, so both
    // come from kRequestTimeoutSeconds.
    http_t* http = cups.httpConnect2(cups.server(), cups.port(), nullptr, AF_UNSPEC, encryption, 1,
                                     kConnectTimeoutMs, nullptr);
    if (http != nullptr) cups.httpSetTimeout(http, kRequestTimeoutSeconds, GiveUp, nullptr);
    return http;
}

void AddPrinterUri(const CupsLibrary& cups, ipp_t* request, const char* host, const char* queue) {
    char uri[HTTP_MAX_URI];
    // httpAssembleURIf escapes special characters in the queue name, so a blank becomes %20. Error
    // statuses lie below HTTP_URI_STATUS_OK; the attribute is then sent with an empty URI.
    if (cups.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, host,
                              cups.port(), "/printers/%s", queue) < HTTP_URI_STATUS_OK)
        uri[0] = '\0';
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
}

}  // namespace

ipp_t* get_jobs(const char* queue) {
    const CupsLibrary* cups = Cups();
    if (cups == nullptr) return nullptr;
    http_t* http = ConnectToServer(*cups, HTTP_ENCRYPTION_IF_REQUESTED);
    if (http == nullptr) return nullptr;
    ipp_t* request = cups->ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    static const char* const kRequested[] = {"device-uri"};
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "first-printer-name", nullptr,
                       queue);
    cups->ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1,
                        nullptr, kRequested);
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                       cups->user());
    AddPrinterUri(*cups, request, "localhost", queue);
    // cupsDoRequest frees the request whether or not it succeeds, so it must not be deleted or
    // used again here.
    ipp_t* answer = cups->cupsDoRequest(http, request, "/");
    cups->httpClose(http);
    return answer;
}

std::string DeviceUriFromAnswer(ipp_t* answer) {
    std::string uri = kUnsupportedUri;
    const CupsLibrary* cups = Cups();
    if (answer == nullptr || cups == nullptr) return uri;
    // ippNextAttribute walks on through attributes of any name and tag, so the name is compared
    // again for each; group separators have no name.
    for (ipp_attribute_t* attribute = cups->ippFindAttribute(answer, "device-uri", IPP_TAG_URI);
         attribute != nullptr; attribute = cups->ippNextAttribute(answer)) {
        const char* name = cups->ippGetName(attribute);
        if (name == nullptr || std::strcmp(name, "device-uri") != 0) continue;
        for (int i = 0; i < cups->ippGetCount(attribute); ++i) {
            const char* value = cups->ippGetString(attribute, i, nullptr);
            if (value != nullptr) uri.assign(value, strnlen(value, kMaxDeviceUriLength));
        }
    }
    return uri;
}

void FreeAnswer(ipp_t* answer) {
    const CupsLibrary* cups = Cups();
    if (answer != nullptr && cups != nullptr) cups->ippDelete(answer);
}

int get_printer_state(const char* queue) {
    const CupsLibrary* cups = Cups();
    if (cups == nullptr) return kPrinterStateIdle;
    http_t* http = ConnectToServer(*cups, cups->encryption());
    if (http == nullptr) return kPrinterStateIdle;
    ipp_t* request = cups->ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    AddPrinterUri(*cups, request, cups->server(), queue);
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                       "printer-state");
    ipp_t* answer = cups->cupsDoRequest(http, request, "/");
    cups->httpClose(http);
    // Stays idle unless a printer-state attribute is found, so ApplyProcessingRule then changes
    // nothing.
    int state = kPrinterStateIdle;
    if (ipp_attribute_t* attribute = cups->ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM))
        state = cups->ippGetInteger(attribute, 0);
    FreeAnswer(answer);
    return state;
}

}  // namespace orvan::printerpoll
