// orvan-setup's `find` and `add`: the ORVAN printers cupsd's device scan
// finds through the orvan backend (the listing the add-printer dialogs show),
// which queue already serves each, and a wrapped queue made in one step.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::setup {

// One device of cupsd's device list.
struct FoundPrinter {
    std::string deviceClass;
    std::string uri;  // "orvan:/" + the real device URI
    std::string makeAndModel;
    std::string info;
    std::string deviceId;
    std::string location;
};

// How long cupsd's device scan may take, in seconds (its own default).
inline constexpr int kFindTimeoutSeconds = 10;

// The devices cupsd lists through the orvan backend (CUPS-Get-Devices with
// include-schemes "orvan"), in the order it lists them; nothing, with the
// server's reason in `error`, when the request fails.
std::optional<std::vector<FoundPrinter>> FindOrvanPrinters(std::string* error);

// The queues (by name, in name order) whose device URI reaches the printer
// at `uri`: the same real device URI (with or without "orvan:/"), or, for
// two network URIs (socket, ipp, lpd, dnssd, ...), the same host (letters
// compared without regard to case) whatever the scheme, port and path.
std::vector<std::string> QueuesServing(std::string_view uri,
                                       const std::map<std::string, std::string>& queueUris);

// The PPD's "Product" attribute; nothing when the file cannot be opened as
// a PPD (`error` says why) or `*hasProduct` is false when it has none.
std::optional<std::string> PpdProduct(const std::string& ppdPath, bool* hasProduct,
                                      std::string* error);

// Creates the enabled queue `name` with device URI `uri` (already wrapped)
// and the PPD at `ppdPath` (CUPS-Add-Modify-Printer with the file); false,
// with the server's reason in `error`, when it is refused.
bool CreateQueue(const std::string& name, const std::string& uri, const std::string& ppdPath,
                 std::string* error);

// The commands; each returns orvan-setup's exit status (0, 1, 2 bad usage).
int FindCommand(const std::vector<std::string>& args);
int AddCommand(const std::vector<std::string>& args);

}  // namespace orvan::setup
