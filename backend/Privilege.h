// Which account a real backend runs as: cupsd's own rules for a backend
// file (root, its unprivileged User/Group, or refused).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/CupsdAccount.h"

namespace orvan::backend {

enum class BackendVerdict {
    kRoot,          // no group-write, other-write or other-execute bit
    kUnprivileged,  // run as cupsd's User/Group
    kRefused,       // cupsd would not run it at all
};

struct BackendCheck {
    BackendVerdict verdict = BackendVerdict::kRefused;
    std::string refusal;  // for kRefused: cupsd's own words ("File \"...\" has insecure ...")
};

// cupsd's judgement of the backend file `path` (stat `file`, following
// links) in the folder `folderPath` (stat `folder`, the path's own parent),
// as cupsd makes it when it runs as root: refused when the file is not
// owned by root or has the set-user-ID, group-write or other-write bit, or
// the folder is not owned by root or is group- or other-writable; else run
// as root exactly when the file has no other-execute bit.
BackendCheck JudgeBackendFile(std::string_view path, const struct stat& file,
                              std::string_view folderPath, const struct stat& folder);

// JudgeBackendFile on the file system: refused (with the reason) when
// `path` or its folder cannot be examined.
BackendCheck CheckBackendFile(const std::string& path);

// cupsd's account and the change to it live in common/CupsdAccount.h.
using orvan::AccountNamesFromSettings;
using orvan::BecomeAccount;
using orvan::CupsdAccount;
using orvan::RunAccount;

}  // namespace orvan::backend
