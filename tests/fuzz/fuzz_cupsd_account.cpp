// Feeds arbitrary bytes to the reader of cupsd's User and Group settings
// (cups-files.conf), whose account the backend and the status agent become.
// A name taken is one word of one line, never longer than a line may be.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/CupsdAccount.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string user = "unset-user", group = "unset-group";
    orvan::AccountNamesFromSettings(text, &user, &group);
    for (const std::string* name : {&user, &group}) {
        if (name->size() > 1023 || name->find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
