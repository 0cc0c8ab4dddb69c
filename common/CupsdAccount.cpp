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

// The blanks of cupsd's configuration reader (isspace in the C locale).
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A configuration line as cupsd reads it: only the first "#" on the line
// counts, wherever it stands; "\#" there stands for a "#" of the value (the
// backslash goes), else the comment and the blanks before it go.
std::string WithoutComment(std::string_view line) {
    std::string text(line);
    const auto hash = text.find('#');
    if (hash == std::string::npos) return text;
    if (hash > 0 && text[hash - 1] == '\\') {
        text.erase(hash - 1, 1);
        return text;
    }
    text.resize(hash);
    return text;
}

// Calls `visit` for each line of `text`; lines end at "\n", "\r" or "\r\n",
// as cupsd's reader ends them.
template <typename Visit>
void ForEachConfigLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        visit(text.substr(0, end));
        if (end == std::string_view::npos) return;
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        text.remove_prefix(end + (crlf ? 2 : 1));
    }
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
    ForEachConfigLine(text, [&](std::string_view line) {
        if (line.size() > kMaxLineLength) return;
        const std::string uncommented = WithoutComment(line);
        const std::string_view content = Trimmed(uncommented);
        const auto blank = std::find_if(content.begin(), content.end(), IsBlank);
        if (blank == content.end()) return;
        const auto nameLength = static_cast<std::size_t>(blank - content.begin());
        const std::string_view name = content.substr(0, nameLength);
        const std::string_view value = Trimmed(content.substr(nameLength));
        if (value.empty()) return;
        if (EqualsIgnoringCase(name, "User")) *user = value;
        if (EqualsIgnoringCase(name, "Group")) *group = value;
    });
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
