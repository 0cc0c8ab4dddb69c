// The per-printer settings file.
#include "common/PrinterSettings.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/WriteAll.h"

namespace orvan {
namespace {

// Parses, checks and edits the text of a settings file that maps queue names to communities, and
// moves that text to and from disk. ForEachLine and ParseLine read lines for both the parser and
// the editor, so the two agree on which line names a queue. A change is meant to run as
// LockPrinterSettings, ReadPrinterSettingsFile, EditPrinterSettings, WritePrinterSettingsFile,
// with the lock held throughout. The lookup in CommunityForQueue takes no lock: replacement is by
// rename, so a reader sees either the old file or the new one. Problems travel back as text, not
// exceptions.
constexpr std::string_view kBlanks = " \t";

bool IsControl(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
    // without the cast. Tab (0x09) counts as control here, so a caller that allows it must say so.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// A line without its line end and a final carriage return.
std::string_view Chomp(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

struct Entry {
    std::string queue;
    std::string community;
};

// The setting on one line; none for a blank line or a comment; a problem
// text in `why` for a line that is skipped.
std::optional<Entry> ParseLine(std::string_view raw, std::string* why) {
    // Measured before Chomp, so a final carriage return counts: 4096 bytes plus "\r" is 4097 and
    // is skipped.
    if (raw.size() > kMaxSettingsLineBytes) {
        *why = "longer than " + std::to_string(kMaxSettingsLineBytes) + " bytes";
        return std::nullopt;
    }
    const std::string_view line = Chomp(raw);
    for (const char c : line) {
        if (IsControl(c) && c != '\t') {
            *why = "a control byte";
            return std::nullopt;
        }
    }
    const std::size_t start = line.find_first_not_of(kBlanks);
    // `why` stays empty here, which is how ParsePrinterSettings tells a blank line or comment from
    // a skipped line.
    if (start == std::string_view::npos || line[start] == '#') return std::nullopt;
    const std::string_view rest = line.substr(start);
    const std::size_t queueEnd = rest.find_first_of(kBlanks);
    const std::string_view queue = rest.substr(0, queueEnd);
    std::string_view community;
    // Without a blank the whole rest is the queue name, and the empty community is reported by
    // CommunityProblem below.
    if (queueEnd != std::string_view::npos) {
        community = rest.substr(queueEnd);
        const std::size_t first = community.find_first_not_of(kBlanks);
        community = first == std::string_view::npos ? std::string_view() : community.substr(first);
        // For "lab  public \t" the community is now "public \t"; its last non-blank is at 5, so 6
        // bytes stay. For an empty community npos + 1 wraps to 0 and it stays empty.
        community = community.substr(0, community.find_last_not_of(kBlanks) + 1);
    }
    // Blanks, control bytes and a leading "#" are already ruled out for this piece, so in practice
    // this catches a name that is too long.
    if (const auto problem = QueueNameProblem(queue)) {
        *why = *problem;
        return std::nullopt;
    }
    // A tab inside the community passes the scan above but is refused here, while an inner space
    // is kept.
    if (const auto problem = CommunityProblem(community)) {
        *why = "queue " + std::string(queue) + ": " + *problem;
        return std::nullopt;
    }
    return Entry{std::string(queue), std::string(community)};
}

// Calls `visit(line, lineNumber)` for each line of `text` (without its "\n").
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const bool hasEnd = end != std::string_view::npos;
        // The third argument tells whether the line had its "\n", which EditPrinterSettings needs
        // to copy the last line exactly. "a\nb" gives ("a", 1, true) and ("b", 2, false); "a\n"
        // gives one line, not an empty second one.
        visit(text.substr(0, end), ++number, hasEnd);
        text.remove_prefix(hasEnd ? end + 1 : text.size());
    }
}

// Mode 0640 passes and 0660 does not, even when the group is root's. Read permission is not judged
// here.
bool OwnedByRootOnly(const struct stat& info) {
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string Errno(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    // A negative value means there is nothing to close. LockPrinterSettings sets it to -1 to hand
    // the descriptor on.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// The folder part of `path` ("." when there is none).
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Falls back to group 0 on a system without an "lp" group.
gid_t LpGroup() {
    const group* lp = getgrnam("lp");
    return lp != nullptr ? lp->gr_gid : 0;
}

}  // namespace

std::optional<std::string> CommunityProblem(std::string_view community) {
    if (community.empty()) return "no community";
    if (community.size() > kMaxCommunityBytes)
        return "the community is longer than " + std::to_string(kMaxCommunityBytes) + " bytes";
    for (const char c : community)
        if (IsControl(c)) return std::string("the community holds a control byte");
    // ParseLine trims blanks around the community, so one with a blank at either end would not
    // read back the same. The empty check above makes front() and back() valid.
    if (community.front() == ' ' || community.back() == ' ')
        return std::string("the community starts or ends with a blank");
    return std::nullopt;
}

std::optional<std::string> NewCommunityProblem(std::string_view community) {
    if (auto problem = CommunityProblem(community)) return problem;
    if (community.size() > kMaxNewCommunityBytes)
        return "the community is longer than " + std::to_string(kMaxNewCommunityBytes) + " bytes";
    // CommunityProblem has already refused bytes below 0x20 and 0x7f, so 0x20 to 0x7e remain.
    for (const char c : community)
        if (static_cast<unsigned char>(c) > 0x7e)
            return std::string("the community holds a byte that is not printable ASCII");
    return std::nullopt;
}

std::optional<std::string> QueueNameProblem(std::string_view queue) {
    if (queue.empty()) return "no queue name";
    if (queue.size() > kMaxQueueNameBytes)
        return "the queue name is longer than " + std::to_string(kMaxQueueNameBytes) + " bytes";
    // A line starting with such a name would be read back as a comment.
    if (queue.front() == '#') return std::string("the queue name starts with \"#\"");
    for (const char c : queue)
        if (IsControl(c) || c == ' ')
            return std::string("the queue name holds a blank or control byte");
    return std::nullopt;
}

ParsedSettings ParsePrinterSettings(std::string_view text) {
    ParsedSettings parsed;
    ForEachLine(text, [&](std::string_view line, std::size_t number, bool) {
        std::string why;
        const auto entry = ParseLine(line, &why);
        const std::string where = "line " + std::to_string(number) + ": ";
        if (!entry) {
            if (!why.empty()) parsed.problems.push_back(where + why);
            return;
        }
        // emplace leaves an existing entry untouched and returns false, which is what makes the
        // first line count.
        if (!parsed.communities.emplace(entry->queue, entry->community).second)
            parsed.problems.push_back(where + "queue " + entry->queue +
                                      " is named again (the first line counts)");
    });
    return parsed;
}

std::string EditPrinterSettings(std::string_view text, std::string_view queue,
                                const std::optional<std::string_view>& community) {
    // Empty when the queue is to be removed, so the same replacement step below then deletes the
    // line.
    const std::string newLine =
        community ? std::string(queue) + " " + std::string(*community) + "\n" : std::string();
    std::string out;
    bool placed = false;
    ForEachLine(text, [&](std::string_view line, std::size_t, bool hasEnd) {
        std::string why;
        const auto entry = ParseLine(line, &why);
        // A line that ParseLine skips has no entry and is copied as it is, even if it begins with
        // this queue's name. Setting "a" to "q" in "a x\nb y\na z\n" gives "a q\nb y\n".
        if (entry && entry->queue == queue) {
            if (!placed) out += newLine;
            placed = true;
            return;
        }
        out.append(line);
        if (hasEnd) out.push_back('\n');
    });
    if (!placed && community) {
        // Without this a last line lacking its "\n" would run together with the new setting.
        if (!out.empty() && out.back() != '\n') out.push_back('\n');
        out += newLine;
    }
    return out;
}

std::optional<std::string> ReadPrinterSettingsFile(const std::string& path, std::string* why,
                                                   std::string* exposed) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test then refuses. The
    // checks use fstat on the open descriptor, so they concern the same file that is read.
    const Descriptor file{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0 && errno == ENOENT) return std::string();
    if (file.fd < 0) {
        *why = Errno(path);
        return std::nullopt;
    }
    struct stat info {};
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || !OwnedByRootOnly(info)) {
        *why = path + ": not a regular file owned by root and writable by root only";
        return std::nullopt;
    }
    if (exposed != nullptr && (info.st_mode & S_IROTH) != 0)
        *exposed = path + " is readable by every user, and so are its communities (chmod o-r " +
                   path + ")";
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = Errno(path);
            return std::nullopt;
        }
        if (n == 0) return text;
        // Tested before appending, so `text` stays within the limit even if the file grows while
        // it is read; a file of exactly the limit is accepted.
        if (text.size() + static_cast<std::size_t>(n) > kMaxSettingsFileBytes) {
            *why = path + ": longer than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool WritePrinterSettingsFile(const std::string& path, std::string_view text, std::string* why) {
    const std::string folder = FolderOf(path);
    // Stays open to the end, as the folder itself is flushed after the rename.
    const Descriptor dir{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct stat info {};
    if (dir.fd < 0 || fstat(dir.fd, &info) != 0) {
        *why = Errno(folder);
        return false;
    }
    if (!OwnedByRootOnly(info)) {
        *why = folder + ": not owned by root or writable by others";
        return false;
    }
    // The owner and mode to keep: the old file's, when it is a regular file.
    uid_t owner = 0;
    gid_t group = LpGroup();
    mode_t mode = 0640;
    {
        const Descriptor old{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        if (old.fd >= 0 && fstat(old.fd, &info) == 0 && S_ISREG(info.st_mode)) {
            owner = info.st_uid;
            group = info.st_gid;
            // The mask can take bits away but not add them: 0644 becomes 0640, and 0600 stays
            // 0600. A missing file matches none of these branches and keeps the defaults above.
            mode = info.st_mode & 0640;  // never more than root:group 0640
        } else if (old.fd < 0 && errno != ENOENT) {
            *why = Errno(path);
            return false;
        } else if (old.fd >= 0) {
            *why = path + ": not a regular file";
            return false;
        }
    }
    // The same folder means the same file system, which rename needs to replace the file in one
    // step.
    std::string temp = path + ".XXXXXX";
    const Descriptor out{mkostemp(temp.data(), O_CLOEXEC)};  // O_CREAT | O_EXCL, mode 0600
    if (out.fd < 0) {
        *why = Errno(temp);
        return false;
    }
    // The file stays at 0600 until its group is set, so no other group can read it meanwhile. The
    // flush comes before the rename, so the name does not point to unwritten data after a crash.
    const bool written = WriteAll(out.fd, text.data(), text.size()) &&
                         fchown(out.fd, owner, group) == 0 && fchmod(out.fd, mode) == 0 &&
                         fsync(out.fd) == 0;
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        *why = Errno(written ? path : temp);
        // Comes after the message is built, since unlink may change errno.
        unlink(temp.c_str());
        return false;
    }
    // Flushes the folder entry so that the rename lasts. Its result does not count, as the new
    // file is already in place.
    fsync(dir.fd);
    return true;
}

SettingsLock::~SettingsLock() {
    // A lock that was moved from holds -1 and must not close the descriptor its successor owns.
    if (fd_ >= 0) close(fd_);  // and the lock with it
}

std::optional<SettingsLock> LockPrinterSettings(const std::string& path, std::string* why) {
    const std::string folder = FolderOf(path);
    Descriptor probe{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct stat info {};
    if (probe.fd < 0 || fstat(probe.fd, &info) != 0) {
        *why = Errno(folder);
        return std::nullopt;
    }
    if (!OwnedByRootOnly(info)) {
        *why = folder + ": not owned by root or writable by others";
        return std::nullopt;
    }
    // Blocks until the lock is free; a signal merely restarts the wait.
    while (flock(probe.fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            *why = Errno(folder);
            return std::nullopt;
        }
    }
    SettingsLock held(probe.fd);
    // `held` owns the descriptor now; otherwise `probe` would close it on return and drop the
    // lock.
    probe.fd = -1;
    return held;
}

std::string CommunityForQueue(const std::string& path, std::string_view queue) {
    std::string why, exposed;
    const auto text = ReadPrinterSettingsFile(path, &why, &exposed);
    // Passed through "%s" because the path could hold a percent sign. The text names the file, not
    // a community.
    if (!exposed.empty()) syslog(LOG_AUTHPRIV | LOG_WARNING, "%s", exposed.c_str());
    if (!text) return kDefaultCommunity;
    const ParsedSettings parsed = ParsePrinterSettings(*text);
    const auto found = parsed.communities.find(std::string(queue));
    return found != parsed.communities.end() ? found->second : std::string(kDefaultCommunity);
}

}  // namespace orvan
