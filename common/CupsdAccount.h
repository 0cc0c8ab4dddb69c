// cupsd's unprivileged account (its User and Group settings in
// cups-files.conf) and the change to it: the backend runs the network
// backends and reads as that account, and so does the status agent's
// network read.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace orvan {

// cupsd's unprivileged account for backends and filters.
struct RunAccount {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The User and Group settings of a cups-files.conf text (directive names
// without regard to case, as cupsd reads them; the last of each counts);
// `user` and `group` are left as they are when a setting is absent. Lines
// are read with cupsd's own rules: they end at "\n", "\r" or "\r\n"; only
// the first "#" of a line counts, wherever it stands (after a value too:
// "User lp # comment" is "lp"), and "\#" there is a "#" of the value. Lines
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

}  // namespace orvan
