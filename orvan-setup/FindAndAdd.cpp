// orvan-setup find and add.
#include "orvan-setup/FindAndAdd.h"

#include <cups/adminutil.h>
#include <cups/cups.h>
#include <cups/ppd.h>
#include <libintl.h>

#include <algorithm>
#include <cstdio>

#include "common/PpdCommands.h"
#include "common/PrinterSettings.h"
#include "common/PrinterUri.h"
#include "common/QueueSetup.h"
#include "common/ServerConfig.h"
#include "common/SupportedPrinters.h"
#include "common/Text.h"
#include "common/WrappedUri.h"

namespace orvan::setup {
namespace {

// Looks for ORVAN printers through cupsd and creates wrapped queues for them. FindCommand reads
// the device URIs of the existing queues, collects the scanned devices through the OnDevice
// callback and prints each with the queues that serve it. AddCommand checks the name, URI and PPD
// before it asks the server anything, then makes sure the name is free, creates the queue and
// routes its command files. The helpers ending in OrReport print their own reason to standard
// error, so a caller only has to return the failure status.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char* Text(const char* message) {
    return dgettext("orvan-setup", message);
}

std::string Shown(std::string_view text) {
    return ShowableText(text, '?', 255);
}

struct UriParts {
    std::string scheme;
    std::string userPass;
    std::string host;
};

// Gives the decoded scheme, user part and host, and drops port and path. Statuses above
// HTTP_URI_STATUS_OK are warnings, such as an unknown scheme, and still give the parts; those
// below it are errors and give nothing.
std::optional<UriParts> SplitUri(std::string_view uri) {
    char scheme[64], userPass[256], host[256], resource[1024];
    int port = 0;
    const std::string text(uri);
    if (httpSeparateURI(HTTP_URI_CODING_ALL, text.c_str(), scheme, sizeof scheme, userPass,
                        sizeof userPass, host, sizeof host, &port, resource,
                        sizeof resource) < HTTP_URI_STATUS_OK)
        return std::nullopt;
    return UriParts{scheme, userPass, host};
}

bool IsNetworkScheme(std::string_view scheme) {
    for (const char* network : {"socket", "ipp", "ipps", "http", "https", "lpd", "dnssd", "mdns"})
        if (EqualsIgnoringCase(scheme, network)) return true;
    return false;
}

// Compares the real URIs first, so a wrapped and an unwrapped form of one URI match at once.
// Otherwise the hosts decide: a socket URI for host "laser" with port 9100 matches an ipp URI for
// "LASER" with another port and path.
bool SamePrinter(std::string_view a, std::string_view b) {
    a = RealDeviceUri(a);
    b = RealDeviceUri(b);
    if (a == b) return true;
    const auto first = SplitUri(a);
    const auto second = SplitUri(b);
    // Both schemes must be network ones because a usb URI carries the maker's name in the host
    // position, and two different printers of one make would otherwise match.
    return first && second && !first->host.empty() && IsNetworkScheme(first->scheme) &&
           IsNetworkScheme(second->scheme) && EqualsIgnoringCase(first->host, second->host);
}

void OnDevice(const char* deviceClass, const char* deviceId, const char* info,
              const char* makeAndModel, const char* uri, const char* location, void* context) {
    auto* found = static_cast<std::vector<FoundPrinter>*>(context);
    // Keeps wrapped URIs only and ignores devices once 256 are held, which bounds the list
    // whatever the scan returns.
    if (uri == nullptr || !IsWrappedUri(uri) || found->size() >= 256) return;
    // A std::string must not be built from a null pointer, so a missing text becomes an empty one.
    auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
    // The values follow the field order of FoundPrinter, which differs from the parameter order.
    // All are strings, so the compiler would not notice a swap.
    found->push_back({text(deviceClass), text(uri), text(makeAndModel), text(info), text(deviceId),
                      text(location)});
}

std::string SupportedList() {
    std::string list;
    for (const std::string_view product : kSupportedProducts) {
        if (!list.empty()) list += ", ";
        list += product;
    }
    return list;
}

bool ReachableOrReport() {
    // The probe returns a value only when the server is unreachable, so an empty result means
    // success.
    const auto unreachable = ProbePrintServer();
    if (!unreachable) return true;
    std::fprintf(stderr, Text("cannot reach the print system at %s: %s\n"),
                 unreachable->server.c_str(), unreachable->reason.c_str());
    return false;
}

void PrintFound(const FoundPrinter& printer, const std::map<std::string, std::string>& queues) {
    std::printf("%s\n", Shown(printer.uri).c_str());
    std::printf(Text("    %s, \"%s\"%s%s\n"), Shown(printer.makeAndModel).c_str(),
                Shown(printer.info).c_str(), printer.location.empty() ? "" : ", ",
                Shown(printer.location).c_str());
    const std::vector<std::string> serving = QueuesServing(printer.uri, queues);
    if (serving.empty()) std::printf("%s", Text("    no queue serves it yet\n"));
    for (const std::string& queue : serving) {
        // The names in `serving` come from this same map, so at() finds each of them.
        if (IsWrappedUri(queues.at(queue)))
            std::printf(Text("    served by queue %s\n"), queue.c_str());
        else
            std::printf(Text("    served by queue %s (not wrapped: orvan-setup wrap %s)\n"),
                        queue.c_str(), queue.c_str());
    }
}

// The wrapped form of `uri`, or nothing (reported) when it cannot be used.
std::optional<std::string> QueueUriOrReport(const std::string& uri) {
    std::string wrapped = uri;
    // A URI that is already wrapped skips the conversion but still goes through the checks below.
    if (!IsWrappedUri(uri)) {
        bool refused = false;
        const auto changed = ChangedUri(uri, UriChange::kWrap, &refused);
        if (refused || !changed) {
            std::fprintf(stderr, Text("orvan-setup: this device URI cannot be wrapped: %s\n"),
                         Shown(uri).c_str());
            return std::nullopt;
        }
        wrapped = *changed;
    }
    // The parts are taken from the real URI, since that is where a user name would stand, while
    // the length limit applies to the wrapped text that CUPS will hold.
    const auto parts = SplitUri(RealDeviceUri(wrapped));
    if (!parts || wrapped.size() > kMaxShownUriBytes) {
        std::fprintf(stderr, Text("orvan-setup: this device URI cannot be wrapped: %s\n"),
                     Shown(uri).c_str());
        return std::nullopt;
    }
    if (!parts->userPass.empty()) {
        std::fprintf(stderr, "%s",
                     Text("orvan-setup: this device URI holds a user name or password, which the "
                          "print system would show to every user once wrapped\n"));
        return std::nullopt;
    }
    return wrapped;
}

// True when the PPD names a supported model; reports why not otherwise.
bool SupportedPpdOrReport(const std::string& ppd) {
    bool hasProduct = false;
    std::string error;
    const auto product = PpdProduct(ppd, &hasProduct, &error);
    // Tested before the missing Product, because hasProduct is false in both cases and only the
    // error text tells an unreadable file from a PPD without the attribute.
    if (!product && !hasProduct && !error.empty()) {
        std::fprintf(stderr, Text("orvan-setup: cannot read the PPD %s: %s\n"), Shown(ppd).c_str(),
                     error.c_str());
        return false;
    }
    if (!hasProduct) {
        std::fprintf(stderr, "orvan-setup: %s: ", Shown(ppd).c_str());
        std::fprintf(stderr, Text("its PPD has no Product; supported: %s"),
                     SupportedList().c_str());
        std::fputs("\n", stderr);
        return false;
    }
    // PpdProduct sets hasProduct and the value together, so the product can be dereferenced from
    // here on.
    if (!IsSupportedProduct(*product)) {
        std::fprintf(stderr, "orvan-setup: %s: ", Shown(ppd).c_str());
        std::fprintf(stderr, Text("PPD Product is \"%s\"; supported: %s"), Shown(*product).c_str(),
                     SupportedList().c_str());
        std::fputs("\n", stderr);
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<FoundPrinter>> FindOrvanPrinters(std::string* error) {
    std::vector<FoundPrinter> found;
    // Deprecated with the whole backend interface, which cupsd still serves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const ipp_status_t status = cupsGetDevices(CUPS_HTTP_DEFAULT, kFindTimeoutSeconds, "orvan",
                                               CUPS_EXCLUDE_NONE, OnDevice, &found);
#pragma GCC diagnostic pop
    // Status codes up to this one are IPP's successes. A scan that succeeds without devices gives
    // an empty list, which callers must keep apart from no result.
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        *error = cupsLastErrorString();
        return std::nullopt;
    }
    return found;
}

std::vector<std::string> QueuesServing(std::string_view uri,
                                       const std::map<std::string, std::string>& queueUris) {
    std::vector<std::string> queues;
    for (const auto& [queue, queueUri] : queueUris)
        if (SamePrinter(uri, queueUri)) queues.push_back(queue);
    return queues;
}

std::optional<std::string> PpdProduct(const std::string& ppdPath, bool* hasProduct,
                                      std::string* error) {
    *hasProduct = false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ppd_file_t* ppd = ppdOpenFile(ppdPath.c_str());
    if (ppd == nullptr) {
        // ppdLastError wants somewhere to put the line number; only its status is used for the
        // message.
        int line = 0;
        *error = ppdErrorString(ppdLastError(&line));
        return std::nullopt;
    }
    std::optional<std::string> product;
    if (const ppd_attr_t* attr = ppdFindAttr(ppd, "Product", nullptr);
        attr != nullptr && attr->value != nullptr) {
        *hasProduct = true;
        // The text is copied here because ppdClose frees the attribute it belongs to.
        product = attr->value;
    }
    ppdClose(ppd);
#pragma GCC diagnostic pop
    return product;
}

// The operation also modifies a queue that exists, so a caller that means to create one has to
// check the name first, as AddCommand does.
bool CreateQueue(const std::string& name, const std::string& uri, const std::string& ppdPath,
                 std::string* error) {
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    const std::string printerUri = PrinterUri(name.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri.c_str());
    // CUPS makes a new queue stopped and rejecting jobs unless told otherwise, so this and the
    // idle state below are what enable it.
    ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    // libcups frees the request after sending it with the PPD; only the answer is left to delete,
    // and ippDelete accepts a null one. The outcome is then read from cupsLastError.
    ippDelete(cupsDoFileRequest(CUPS_HTTP_DEFAULT, request, "/admin/", ppdPath.c_str()));
    if (cupsLastError() <= IPP_STATUS_OK_CONFLICTING) return true;
    *error = cupsLastErrorString();
    return false;
}

int FindCommand(const std::vector<std::string>& args) {
    if (!args.empty()) return kExitUsage;
    if (!ReachableOrReport()) return kExitFailure;
    std::string error;
    // Listed before the scan, so a failure here is reported without waiting up to
    // kFindTimeoutSeconds for devices.
    const auto queues = AllDeviceUris(&error);
    if (!queues) {
        std::fprintf(stderr, Text("cannot list the print system's queues: %s\n"), error.c_str());
        return kExitFailure;
    }
    const auto found = FindOrvanPrinters(&error);
    if (!found) {
        std::fprintf(stderr, Text("the print system cannot look for printers: %s\n"),
                     error.c_str());
        return kExitFailure;
    }
    // Finding nothing is a valid answer and still ends with status 0.
    if (found->empty()) std::printf("%s", Text("No ORVAN printers found.\n"));
    for (const FoundPrinter& printer : *found) PrintFound(printer, *queues);
    return 0;
}

int AddCommand(const std::vector<std::string>& args) {
    if (args.size() != 3) return kExitUsage;
    const std::string& name = args[0];
    if (const auto problem = QueueNameProblem(name)) {
        std::fprintf(stderr, Text("orvan-setup: not a queue name: %s\n"), problem->c_str());
        return kExitFailure;
    }
    const auto uri = QueueUriOrReport(args[1]);
    if (!uri || !SupportedPpdOrReport(args[2])) return kExitFailure;
    if (!ReachableOrReport()) return kExitFailure;
    std::string error;
    // A device URI coming back means the name is taken, and going on would change that queue
    // instead of adding one.
    if (QueueDeviceUri(name, &error)) {
        std::fprintf(stderr, Text("%s: a queue of this name exists already\n"), name.c_str());
        return kExitFailure;
    }
    if (!CreateQueue(name, *uri, args[2], &error)) {
        std::fprintf(stderr, Text("%s: CUPS refused the new queue: %s\n"), name.c_str(),
                     error.c_str());
        return kExitFailure;
    }
    // The queue already exists in CUPS at this point, so a failure here returns 1 without removing
    // it.
    if (!RouteCommandFiles(name, true, &error)) {
        std::fprintf(stderr, Text("%s: cannot change its PPD for printer commands: %s\n"),
                     name.c_str(), error.c_str());
        return kExitFailure;
    }
    std::printf(Text("%s: added, wrapped (%s)\n"), name.c_str(), Shown(*uri).c_str());
    return 0;
}

}  // namespace orvan::setup
