// cupsd's unprivileged account and the change to it.
#include "common/CupsdAccount.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/Text.h"

namespace orvan {
namespace {

constexpr char kDefaultServerRoot[] = "/etc/cups";
constexpr char kSettingsFile[] = "/cups-files.conf";
constexpr char kDefaultAccount[] = "lp";
constexpr std::size_t kMaxSettingsSize = std::size_t{64} * 1024;
constexpr std::size_t kMaxLineLength = 1023;

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A whole decimal number, else nothing.
bool ParseId(const std::string& text, unsigned long* id) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, *id);
    return !text.empty() && error == std::errc{} && stop == end;
}

bool ResolveUser(const std::string& name, uid_t* uid) {
    unsigned long number = 0;
    if (ParseId(name, &number)) {
        *uid = static_cast<uid_t>(number);
        return static_cast<unsigned long>(*uid) == number;
    }
    const passwd* entry = getpwnam(name.c_str());
    if (entry == nullptr) return false;
    *uid = entry->pw_uid;
    return true;
}

bool ResolveGroup(const std::string& name, gid_t* gid) {
    unsigned long number = 0;
    if (ParseId(name, &number)) {
        *gid = static_cast<gid_t>(number);
        return static_cast<unsigned long>(*gid) == number;
    }
    const group* entry = getgrnam(name.c_str());
    if (entry == nullptr) return false;
    *gid = entry->gr_gid;
    return true;
}

std::string ReadSettings(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return text;
    char buffer[4096];
    std::size_t got;
    while (text.size() < kMaxSettingsSize && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, std::min(got, kMaxSettingsSize - text.size()));
    std::fclose(file);
    return text;
}

}  // namespace

void AccountNamesFromSettings(std::string_view text, std::string* user, std::string* group) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.size() > kMaxLineLength) continue;
        const std::string_view content = Trimmed(line);
        if (content.empty() || content[0] == '#') continue;
        const auto blank = content.find_first_of(" \t");
        if (blank == std::string_view::npos) continue;
        const std::string_view name = content.substr(0, blank);
        const std::string_view value = Trimmed(content.substr(blank));
        if (EqualsIgnoringCase(name, "User")) *user = value;
        if (EqualsIgnoringCase(name, "Group")) *group = value;
    }
}

bool CupsdAccount(const char* serverRoot, RunAccount* account, std::string* reason) {
    const std::string root =
        serverRoot != nullptr && serverRoot[0] != '\0' ? serverRoot : kDefaultServerRoot;
    std::string user = kDefaultAccount;
    std::string group = kDefaultAccount;
    AccountNamesFromSettings(ReadSettings(root + kSettingsFile), &user, &group);
    if (!ResolveUser(user, &account->uid) || account->uid == 0) {
        *reason = "cupsd's User \"" + user + "\" is not an unprivileged user of this system";
        return false;
    }
    if (!ResolveGroup(group, &account->gid)) {
        *reason = "cupsd's Group \"" + group + "\" is not a group of this system";
        return false;
    }
    return true;
}

bool BecomeAccount(const RunAccount& account, std::string* reason) {
    const gid_t groups[] = {account.gid};
    if (setgroups(1, groups) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0) {
        *reason = std::string("cannot change to cupsd's user: ") + std::strerror(errno);
        return false;
    }
    gid_t kept[2];
    const bool changed = getuid() == account.uid && geteuid() == account.uid &&
                         getgid() == account.gid && getegid() == account.gid &&
                         getgroups(2, kept) == 1 && kept[0] == account.gid;
    if (!changed || setuid(0) == 0) {
        *reason = "the change to cupsd's user did not take";
        return false;
    }
    return true;
}

}  // namespace orvan
