// orvan-setup's CUPS requests and URI changes.
#include "orvan-setup/QueueSetup.h"

#include <cups/cups.h>

#include <cstring>

#include "backend/BackendUri.h"
#include "service/common/SupportedPrinters.h"
#include "service/common/WrappedUri.h"

namespace orvan::setup {
namespace {

// Reads and sets a queue's device URI through IPP requests and works out its wrapped or real form.
// NewPrinterRequest gives each request its printer URI and user; the caller adds its own
// attributes, and libcups frees the request once sent. ChangedUri only converts text and contacts
// no server, so its result takes effect when it is passed to SetQueueDeviceUri.
ipp_t* NewPrinterRequest(ipp_op_t operation, const std::string& queue) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.c_str());
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

}  // namespace

std::optional<std::string> QueueDeviceUri(const std::string& queue, std::string* error) {
    ipp_t* request = NewPrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "device-uri");
    ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::optional<std::string> uri;
    if (answer != nullptr && cupsLastError() <= IPP_STATUS_OK_CONFLICTING) {
        if (ipp_attribute_t* attribute = ippFindAttribute(answer, "device-uri", IPP_TAG_URI)) {
            // Copies the text, which belongs to the answer deleted below.
            if (const char* value = ippGetString(attribute, 0, nullptr)) uri = value;
        }
    }
    if (!uri) *error = cupsLastErrorString();
    ippDelete(answer);
    return uri;
}

bool SetQueueDeviceUri(const std::string& queue, const std::string& uri, std::string* error) {
    ipp_t* request = NewPrinterRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri.c_str());
    // The answer carries nothing needed here, so it is deleted at once and the status is taken
    // from cupsLastError.
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/"));
    if (cupsLastError() <= IPP_STATUS_OK_CONFLICTING) return true;
    *error = cupsLastErrorString();
    return false;
}

std::vector<std::string> SupportedQueueNames() {
    std::vector<std::string> names;
    svc::ForEachSupportedQueue([&names](const svc::SupportedQueue& queue) {
        names.push_back(queue.name);
        return true;
    });
    return names;
}

std::optional<std::string> ChangedUri(const std::string& uri, Change change, bool* refused) {
    *refused = false;
    if (change == Change::kUnwrap) {
        if (!IsWrappedUri(uri)) return std::nullopt;
        return std::string(RealDeviceUri(uri));
    }
    // Leaves `refused` false, which lets the caller tell "already wrapped" from "cannot be
    // wrapped".
    if (IsWrappedUri(uri)) return std::nullopt;
    std::string reason;
    // Only whether a backend path can be formed matters here; the path and the reason are dropped.
    if (!backend::RealBackendPath("", uri, &reason)) {
        *refused = true;
        return std::nullopt;
    }
    return std::string(kWrapperUriPrefix) + uri;
}

}  // namespace orvan::setup
