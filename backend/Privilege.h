// Which account a real backend runs as: cupsd's own rules for a backend
// file (root, its unprivileged User/Group, or refused), the account read
// from cupsd's settings, and the change to that account.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace orvan::backend {

// cupsd's unprivileged account for backends and filters.
struct RunAccount {
    uid_t uid = 0;
    gid_t gid = 0;
};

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

// The User and Group settings of a cups-files.conf text (directive names
// without regard to case, as cupsd reads them; the last of each counts);
// `user` and `group` are left as they are when a setting is absent. Lines
// longer than 1023 bytes are skipped.
void AccountNamesFromSettings(std::string_view text, std::string* user, std::string* group);

// cupsd's User and Group, from "<serverRoot>/cups-files.conf" (at most
// 64 KiB of it is read; `serverRoot` null or empty: "/etc/cups"), else
// "lp" and "lp"; names or numbers. False, with a reason, when a name does
// not resolve or names root.
bool CupsdAccount(const char* serverRoot, RunAccount* account, std::string* reason);

// Becomes `account` for good: supplementary groups set to its group alone
// (as cupsd sets them), then group and user IDs, then checks that all of
// them took and that root cannot be regained. False, with a reason, when
// any step fails; the caller must then not go on.
bool BecomeAccount(const RunAccount& account, std::string* reason);

}  // namespace orvan::backend
