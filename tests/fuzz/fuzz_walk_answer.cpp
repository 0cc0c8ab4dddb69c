// Feeds arbitrary bytes to monwickd's decoders of findsupported's answer and
// of the remembered PPDs. Whatever is accepted must encode to a message that
// decodes to the same content.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/WalkMessages.h"

namespace walk = orvan::svc::walk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    std::string why;
    if (const auto answer = walk::DecodeAnswer(message, &why)) {
        const std::string encoded = walk::EncodeAnswer(*answer);
        const auto again = walk::DecodeAnswer(encoded, &why);
        if (!again || walk::EncodeAnswer(*again) != encoded) std::abort();
    } else if (why.empty()) {
        std::abort();  // a refusal always says why
    }
    why.clear();
    if (const auto ppds = walk::DecodePpds(message, &why)) {
        const std::string encoded = walk::EncodePpds(*ppds);
        const auto again = walk::DecodePpds(encoded, &why);
        if (!again || walk::EncodePpds(*again) != encoded) std::abort();
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
