// orvan-setup's CUPS requests and URI changes.
#include "common/QueueSetup.h"
#include "common/CupsRequest.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstring>

#include "common/BackendUri.h"
#include "common/ServerConfig.h"
#include "common/WrappedUri.h"

namespace orvan {
namespace {

// Longest queue name or URI taken from an answer.
constexpr std::size_t kMaxAnswerText = 8192;

// Takes exactly one string value. strnlen looks at no more than 8193 bytes, so 8192 are accepted
// and longer text is refused without being measured to its end. The result is a copy and outlives
// the answer it came from.
std::optional<std::string> BoundedText(ipp_attribute_t* attribute) {
    if (attribute == nullptr || ippGetCount(attribute) != 1) return std::nullopt;
    const char* text = ippGetString(attribute, 0, nullptr);
    if (text == nullptr || strnlen(text, kMaxAnswerText + 1) > kMaxAnswerText) return std::nullopt;
    return std::string(text);
}

}  // namespace

std::optional<std::string> QueueDeviceUri(const std::string& queue, std::string* error) {
    ipp_t* request = NewPrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "device-uri");
    // cupsDoRequest frees the request, so only the answer is left to delete.
    ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::optional<std::string> uri;
    if (answer != nullptr && CupsRequestSucceeded())
        uri = BoundedText(ippFindAttribute(answer, "device-uri", IPP_TAG_URI));
    if (!uri) *error = cupsLastErrorString();
    ippDelete(answer);
    return uri;
}

std::optional<std::map<std::string, std::string>> AllDeviceUris(std::string* error) {
    static const char* const kAttributes[] = {"printer-name", "device-uri"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  kAttributes);
    ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    // "Not found" is how cupsd says it has no queues; it passes on to the loop and gives an empty
    // map.
    if (answer == nullptr ||
        (!CupsRequestSucceeded() && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)) {
        *error = cupsLastErrorString();
        ippDelete(answer);
        return std::nullopt;
    }
    std::map<std::string, std::string> uris;
    std::optional<std::string> name, uri;
    // Stores the pair gathered so far and clears both halves, so that a printer lacking one of
    // them is left out and cannot lend its name or URI to the next.
    const auto endPrinter = [&] {
        if (name && uri) uris.insert_or_assign(*name, *uri);
        name.reset();
        uri.reset();
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(answer); attribute != nullptr;
         attribute = ippNextAttribute(answer)) {
        const char* attributeName = ippGetName(attribute);
        // An attribute without a name is the separator between two printers' groups.
        if (attributeName == nullptr) {
            endPrinter();
        } else if (std::strcmp(attributeName, "printer-name") == 0) {
            // Also ends the previous printer when no separator came between them.
            if (name) endPrinter();
            name = BoundedText(attribute);
        } else if (std::strcmp(attributeName, "device-uri") == 0) {
            uri = BoundedText(attribute);
        }
    }
    // No separator need follow the last printer, so it is stored here.
    endPrinter();
    ippDelete(answer);
    return uris;
}

bool SetQueueDeviceUri(const std::string& queue, const std::string& uri, std::string* error) {
    ipp_t* request = NewPrinterRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri.c_str());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/"));
    if (CupsRequestSucceeded()) return true;
    *error = cupsLastErrorString();
    return false;
}

std::vector<std::string> ReasonsWithoutOurs(const std::vector<std::string>& reasons) {
    std::vector<std::string> kept;
    for (const std::string& reason : reasons) {
        // "none" stands for an empty list and must not appear beside a real reason; it is put back
        // below if nothing remains. {"none"} and {"toner-low-warning"} both give {"none"}, while
        // {"toner-low-warning", "media-empty-error"} gives {"media-empty-error"}.
        if (reason == "none") continue;
        if (std::find(kProductReasons.begin(), kProductReasons.end(), reason) ==
            kProductReasons.end())
            kept.push_back(reason);
    }
    if (kept.empty()) kept.push_back("none");
    return kept;
}

// Works in two requests: it reads the reasons, then writes back those to keep. The second replaces
// the whole list, so the reasons of others must be sent again.
bool ClearProductReasons(const std::string& queue, std::string* error) {
    ipp_t* request = NewPrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-state-reasons");
    ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (answer == nullptr || !CupsRequestSucceeded()) {
        *error = cupsLastErrorString();
        ippDelete(answer);
        return false;
    }
    std::vector<std::string> reasons;
    // IPP_TAG_ZERO accepts any value type. Without the attribute the list stays empty and the
    // queue counts as clear.
    if (ipp_attribute_t* attribute =
            ippFindAttribute(answer, "printer-state-reasons", IPP_TAG_ZERO)) {
        for (int i = 0; i < ippGetCount(attribute); ++i) {
            const char* reason = ippGetString(attribute, i, nullptr);
            if (reason != nullptr && strnlen(reason, kMaxAnswerText + 1) <= kMaxAnswerText)
                reasons.emplace_back(reason);
        }
    }
    ippDelete(answer);
    const bool anyOfOurs = std::any_of(reasons.begin(), reasons.end(), [](const std::string& r) {
        return std::find(kProductReasons.begin(), kProductReasons.end(), r) !=
               kProductReasons.end();
    });
    // Spares the server a change when there is nothing to remove.
    if (!anyOfOurs) return true;
    const std::vector<std::string> kept = ReasonsWithoutOurs(reasons);
    // Holds pointers into the strings of `kept`, which must stay unchanged until ippAddStrings has
    // taken them.
    std::vector<const char*> values;
    values.reserve(kept.size());
    for (const std::string& reason : kept) values.push_back(reason.c_str());
    request = NewPrinterRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue);
    ippAddStrings(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                  static_cast<int>(values.size()), nullptr, values.data());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/"));
    if (CupsRequestSucceeded()) return true;
    *error = cupsLastErrorString();
    return false;
}

std::optional<std::vector<std::string>> SupportedQueueNames(WalkError* error) {
    std::vector<std::string> names;
    const bool asked = WalkSupportedQueues(
        [&names](const SupportedQueue& queue) {
            names.push_back(queue.name);
            return true;
        },
        error);
    // Names gathered before a failure are dropped, so a caller does not take a partial list for
    // the whole.
    if (!asked) return std::nullopt;
    return names;
}

std::optional<std::string> ChangedUri(const std::string& uri, UriChange change, bool* refused) {
    *refused = false;
    if (change == UriChange::kUnwrap) {
        if (!IsWrappedUri(uri)) return std::nullopt;
        return std::string(RealDeviceUri(uri));
    }
    // Checked before the prefix is added, so wrapping twice does not stack prefixes. This empty
    // result leaves `refused` false, which sets it apart from the one below.
    if (IsWrappedUri(uri)) return std::nullopt;
    std::string reason;
    if (!RealBackendPath("", uri, &reason)) {
        *refused = true;
        return std::nullopt;
    }
    return std::string(kWrapperUriPrefix) + uri;
}

ConfiguredUri CheckConfiguredUri(const std::string& queue, const std::string& shownUri,
                                 std::string* why) {
    const auto text = ReadServerConfig(ServerRoot(), why);
    if (!text) return ConfiguredUri::kUnreadable;
    const auto uris = ParseDeviceUris(*text);
    const auto found = uris.find(queue);
    // The saved URI is sanitized before comparing because `shownUri` comes without a user name and
    // password. A difference that remains means another URI.
    if (found == uris.end() || SanitizedUri(found->second) != shownUri)
        return ConfiguredUri::kNotSavedYet;
    return found->second == shownUri ? ConfiguredUri::kSame : ConfiguredUri::kCredentials;
}

}  // namespace orvan
