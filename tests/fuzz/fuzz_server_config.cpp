// Feeds arbitrary bytes to orvan-setup's reader of cupsd's printers.conf
// (which holds every queue's device URI, credentials included). Every URI
// taken is one line's text without control bytes (tabs and carriage
// returns aside), and what cupsd would show of it is bounded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ServerConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [queue, uri] : orvan::ParseDeviceUris(text)) {
        if (queue.empty() || uri.size() > orvan::kMaxServerConfigLine) std::abort();
        for (const char c : queue + uri) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7f) std::abort();
        }
        const std::string shown = orvan::SanitizedUri(uri);
        if (shown.size() > orvan::kMaxShownUriBytes) std::abort();
        (void)orvan::HasCredentials(uri);
    }
    return 0;
}
