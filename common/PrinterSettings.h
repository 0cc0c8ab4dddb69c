// The administrator's per-printer settings: the SNMP community of each queue,
// kept in a root-owned file (orvan::paths::kPrinterSettings, by default
// /etc/orvan/printers.conf, root:lp 0640). The orvan backend and the status
// agent printerpoll read a queue's community there (else "public"), and
// orvan-setup's "community" command changes it. SNMPv3 settings live in snmpv3.conf, not here.
//
// The format, one setting per line:
//   # a comment (a line whose first non-blank byte is "#")
//   QUEUE COMMUNITY
// QUEUE is the CUPS queue name: the bytes up to the first blank (space or
// tab), at most kMaxQueueNameBytes. COMMUNITY is the rest of the line after
// the blanks, without trailing blanks (space, tab, carriage return), 1 to
// kMaxCommunityBytes bytes. Blank lines are ignored. A line longer than
// kMaxSettingsLineBytes, a line with a control byte (other than tab and a final
// carriage return), a queue without a community, or a community too long is
// skipped and reported; when a queue is named twice the first line counts.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/store/StatusStore.h"

namespace orvan {

// The store's community field holds this many bytes and a terminating zero:
// the longest community a line of the file may hold.
inline constexpr std::size_t kMaxCommunityBytes = store::kCommunitySize - 1;
// The longest community orvan-setup takes: what every SNMP request of both
// builds can carry (the status service's build sends at most 484 bytes).
inline constexpr std::size_t kMaxNewCommunityBytes = 255;
inline constexpr std::size_t kMaxQueueNameBytes = 127;  // CUPS's own limit
inline constexpr std::size_t kMaxSettingsLineBytes = 4096;
// A longer file is not read at all.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1024} * 1024;
// The community used when a queue has none here.
inline constexpr char kDefaultCommunity[] = "public";

struct ParsedSettings {
    std::map<std::string, std::string> communities;  // by queue name
    std::vector<std::string> problems;               // "line N: why", in order
};

// Reads settings text (any bytes; none trusted).
ParsedSettings ParsePrinterSettings(std::string_view text);

// Why `community` cannot be kept here (empty, too long for the store's
// field, a control byte, a blank at either end), or none.
std::optional<std::string> CommunityProblem(std::string_view community);
// Why `community` cannot be set now: CommunityProblem, or longer than
// kMaxNewCommunityBytes, or a byte that is not printable ASCII (what a
// file already holds stays readable), or none.
std::optional<std::string> NewCommunityProblem(std::string_view community);
// Why `queue` cannot be named here (empty, too long, a blank, a control
// byte, starting with "#"), or none.
std::optional<std::string> QueueNameProblem(std::string_view queue);

// `text` with `queue` set to `community` (none: removed). The first line
// for the queue is replaced (or removed) and later lines for it are removed;
// a new queue is added at the end. Every other line stays byte for byte.
// Queue and community must pass the checks above.
std::string EditPrinterSettings(std::string_view text, std::string_view queue,
                                const std::optional<std::string_view>& community);

// The text of the settings file at `path`, opened without following a
// symbolic link: a regular file owned by root, writable by nobody else, at
// most kMaxSettingsFileBytes. A missing file is empty text. None, with the reason
// in `why`, otherwise. A file every user may read is still read, and
// `exposed` (when not null) then says so and how to mend it.
std::optional<std::string> ReadPrinterSettingsFile(const std::string& path, std::string* why,
                                                   std::string* exposed = nullptr);

// Replaces the file at `path` with `text` atomically: a new file created
// exclusively in the same folder, written, flushed to disk, given the old
// file's owner and mode without any bit beyond 0640 (a new file: root,
// group lp, 0640), then renamed over it. The folder must be owned by root and writable by nobody
// else. false, with the reason in `why`, when any step fails (the old file then stays as it was).
bool WritePrinterSettingsFile(const std::string& path, std::string_view text, std::string* why);

// Holds the exclusive lock of the settings file's folder (flock) while it
// lives: the read, change and replacement of the file by one run of
// orvan-setup is whole, however many run at once. The file itself cannot
// carry the lock, as each replacement is a new file.
class SettingsLock {
public:
    explicit SettingsLock(int fd) : fd_(fd) {}
    ~SettingsLock();
    SettingsLock(SettingsLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;
    SettingsLock& operator=(SettingsLock&&) = delete;

private:
    int fd_;
};

// Waits for the lock of the folder of `path` (which must be a folder owned
// by root and writable by nobody else); none, with the reason in `why`,
// when it cannot be had.
std::optional<SettingsLock> LockPrinterSettings(const std::string& path, std::string* why);

// The community for `queue` from the file at `path`; kDefaultCommunity when
// the file is missing, unusable or does not name the queue. A file every
// user may read is used, and said in the system log (LOG_AUTHPRIV).
std::string CommunityForQueue(const std::string& path, std::string_view queue);

}  // namespace orvan
