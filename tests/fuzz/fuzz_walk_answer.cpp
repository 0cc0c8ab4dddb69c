// Feeds arbitrary bytes to monwickd's decoders of findsupported's answer and
// of the remembered PPDs. Whatever is accepted must encode to a message that
// decodes to the same content.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/WalkMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    std::string why;
    if (const auto answer = orvan::DecodeWalkAnswer(message, &why)) {
        const std::string encoded = orvan::EncodeWalkAnswer(*answer);
        const auto again = orvan::DecodeWalkAnswer(encoded, &why);
        if (!again || orvan::EncodeWalkAnswer(*again) != encoded) std::abort();
    } else if (why.empty()) {
        std::abort();  // a refusal always says why
    }
    why.clear();
    if (const auto ppds = orvan::DecodeWalkPpds(message, &why)) {
        const std::string encoded = orvan::EncodeWalkPpds(*ppds);
        const auto again = orvan::DecodeWalkPpds(encoded, &why);
        if (!again || orvan::EncodeWalkPpds(*again) != encoded) std::abort();
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
