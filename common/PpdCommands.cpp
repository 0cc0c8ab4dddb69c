// Adding and removing the command-file lines of a queue's PPD.
#include "common/PpdCommands.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/PrinterUri.h"

namespace orvan {
namespace {

// The marker lines are stored in the PPD and compared whole, so with a changed wording the blocks
// already in queues' PPDs would no longer be found or removed.
constexpr std::string_view kBegin = "*%orvan-setup: begin (orvan-setup unwrap removes this block)";
// Used instead of kBegin when the PPD's last line had no line end, so that WithoutCommandLines
// knows to take the added one away again.
constexpr std::string_view kBeginNewlineAdded =
    "*%orvan-setup: begin after an added line end (orvan-setup unwrap removes this block)";
constexpr std::string_view kEnd = "*%orvan-setup: end";
constexpr std::string_view kWas = "*%orvan-setup-was:";
constexpr std::string_view kCommandsKey = "*cupsCommands:";
constexpr std::string_view kFilter2Key = "*cupsFilter2:";
constexpr std::string_view kFilterKey = "*cupsFilter:";
constexpr std::string_view kReportLevels = "ReportLevels";
constexpr std::size_t kMaxPpdSize = std::size_t{16} * 1024 * 1024;

// Both views point into the text given to SplitLines, which must outlive them. Writing text and
// end of each line in order gives that text back.
struct Line {
    std::string_view text;  // without its line end
    std::string_view end;   // "\n", "\r\n", "\r" or "" (the last line)
};

// The lines of `text`, each with its own line end.
std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto stop = text.find_first_of("\r\n", start);
        if (stop == std::string_view::npos) {
            lines.push_back({text.substr(start), {}});
            break;
        }
        // "\r\n" is one line end, not two: "a\r\nb" gives "a" with "\r\n" and "b" with "". A text
        // that ends in a line end gets no empty last line.
        const std::size_t endSize =
            text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n' ? 2 : 1;
        lines.push_back({text.substr(start, stop - start), text.substr(stop, endSize)});
        start = stop + endSize;
    }
    return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The words inside the quotes of a one-line `*cupsCommands: "..."`.
std::optional<std::string> QuotedValue(std::string_view line) {
    const auto open = line.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = line.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(open + 1, close - open - 1));
}

// Compares whole words between blanks, so "ReportLevelsNow" does not count as "ReportLevels".
bool HasWord(std::string_view words, std::string_view word) {
    while (!words.empty()) {
        const auto start = words.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        words.remove_prefix(start);
        const auto stop = words.find_first_of(" \t");
        if (words.substr(0, stop) == word) return true;
        if (stop == std::string_view::npos) break;
        words.remove_prefix(stop);
    }
    return false;
}

// The queue's PPD as the server gives it: nothing (and `error` empty) when
// the queue has none.
std::optional<std::string> FetchPpd(const std::string& queue, std::string* error) {
    // With an empty path cupsGetPPD3 makes a temporary file and puts its name here; the zero time
    // says that no earlier copy is held.
    char path[1024] = "";
    time_t modified = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const http_status_t status =
        cupsGetPPD3(CUPS_HTTP_DEFAULT, queue.c_str(), &modified, path, sizeof path);
#pragma GCC diagnostic pop
    // `error` stays as the caller cleared it, which is how RouteCommandFiles and
    // RoutesCommandFiles tell a queue without a PPD from a failure.
    if (status == HTTP_STATUS_NOT_FOUND) return std::nullopt;
    if (status != HTTP_STATUS_OK) {
        *error = cupsLastErrorString();
        if (path[0] != '\0') unlink(path);
        return std::nullopt;
    }
    std::string ppd;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    // The open descriptor keeps the contents readable after the name is gone, so no later return
    // leaves the file behind.
    unlink(path);  // the copy (or link) cupsGetPPD3 made for us
    if (fd < 0) {
        *error = std::string("cannot read the PPD: ") + std::strerror(errno);
        return std::nullopt;
    }
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && ppd.size() < kMaxPpdSize)
        ppd.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    // A PPD cut short must not get through, since the edited text replaces the queue's whole PPD.
    // One of exactly kMaxPpdSize bytes is refused too, as the loop stops there without having seen
    // the end.
    if (n < 0 || ppd.size() >= kMaxPpdSize) {
        *error = "cannot read the PPD whole";
        return std::nullopt;
    }
    return ppd;
}

// Replaces the PPD of `queue` with `ppd`, sent from memory.
bool SendPpd(const std::string& queue, const std::string& ppd, std::string* error) {
    const int fd = memfd_create("orvan-setup-ppd", MFD_CLOEXEC);
    // The write leaves the offset at the end; without the seek back to 0 the request would find
    // nothing to send.
    if (fd < 0 || write(fd, ppd.data(), ppd.size()) != static_cast<ssize_t>(ppd.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        *error = std::string("cannot hold the new PPD: ") + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    const std::string uri = PrinterUri(queue.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // cupsDoIORequest frees the request itself, so only its response is deleted here. It reads the
    // PPD from `fd`, which therefore stays open until it returns; -1 means that no file receives
    // output.
    ippDelete(cupsDoIORequest(CUPS_HTTP_DEFAULT, request, "/admin/", fd, -1));
    close(fd);
    // The statuses up to this one are IPP's successes, including those where the server ignored or
    // substituted attributes.
    if (cupsLastError() <= IPP_STATUS_OK_CONFLICTING) return true;
    *error = cupsLastErrorString();
    return false;
}

}  // namespace

std::optional<std::string> WithCommandLines(std::string_view ppd, std::string* reason) {
    const std::vector<Line> lines = SplitLines(ppd);
    std::string_view eol;
    bool filter2 = false, filter = false;
    const Line* commands = nullptr;
    // The block is looked for in all lines before the next loop refuses a kWas line: in a PPD
    // already changed that line stands ahead of the block, and a single loop would refuse it
    // instead of returning it as it is.
    for (const Line& line : lines) {
        if (line.text == kBegin || line.text == kBeginNewlineAdded) return std::string(ppd);
    }
    for (const Line& line : lines) {
        if (StartsWith(line.text, kWas)) {
            *reason = "the PPD has a line of an earlier change but not the change itself";
            return std::nullopt;
        }
        // The first line's end serves for every added line. It stays empty only for an empty PPD
        // or a single line without an end, which get "\n" below.
        if (eol.empty()) eol = line.end;
        filter2 = filter2 || StartsWith(line.text, kFilter2Key);
        filter = filter || StartsWith(line.text, kFilterKey);
        if (StartsWith(line.text, kCommandsKey) && commands == nullptr) commands = &line;
    }
    std::string commandWords = std::string(kReportLevels);
    if (commands != nullptr) {
        const auto value = QuotedValue(commands->text);
        if (!value) {
            *reason = "its *cupsCommands value spans lines";
            return std::nullopt;
        }
        // "Clean" becomes "Clean ReportLevels" and an empty value becomes "ReportLevels"; a value
        // that has the word already moves into the block as it is.
        if (!HasWord(*value, kReportLevels))
            commandWords = *value + (value->empty() ? "" : " ") + std::string(kReportLevels);
        else
            commandWords = *value;
    }
    if (eol.empty()) eol = "\n";
    // Only the last line can lack an end. An empty PPD has no line to finish, so nothing is added
    // before its block.
    const bool newlineAdded = !lines.empty() && lines.back().end.empty();
    std::string out;
    out.reserve(ppd.size() + 512);
    for (const Line& line : lines) {
        // Compared by address, so just the first *cupsCommands line is turned into a comment. The
        // prefix goes directly before it, with no blank, so that cutting the prefix off restores
        // the line exactly.
        if (&line == commands) out += kWas;
        out += line.text;
        out += line.end;
    }
    const auto add = [&out, eol](std::string_view text) {
        out += text;
        out += eol;
    };
    if (newlineAdded) out += eol;
    add(newlineAdded ? kBeginNewlineAdded : kBegin);
    if (filter2) {
        add("*cupsFilter2: \"application/vnd.cups-command application/vnd.cups-command 0 -\"");
    } else {
        if (!filter) add("*cupsFilter: \"application/vnd.cups-postscript 0 -\"");
        add("*cupsFilter: \"application/vnd.cups-command 0 -\"");
    }
    add(std::string(kCommandsKey) + " \"" + commandWords + "\"");
    add(kEnd);
    return out;
}

std::string WithoutCommandLines(std::string_view ppd) {
    const std::vector<Line> lines = SplitLines(ppd);
    std::string out;
    out.reserve(ppd.size());
    bool inBlock = false, newlineAdded = false;
    for (const Line& line : lines) {
        if (!inBlock && (line.text == kBegin || line.text == kBeginNewlineAdded)) {
            inBlock = true;
            newlineAdded = line.text == kBeginNewlineAdded;
            continue;
        }
        if (inBlock) {
            // The end line clears the flag but is still dropped with the block.
            inBlock = line.text != kEnd;
            continue;
        }
        std::string_view text = line.text;
        if (StartsWith(text, kWas)) text.remove_prefix(kWas.size());
        out += text;
        out += line.end;
    }
    // Undoes the `newlineAdded` step of WithCommandLines: "a\r\nb" became "a\r\nb\r\n" before its
    // block, so two bytes go, while a lone "a" became "a\n" and loses one.
    if (newlineAdded && !out.empty()) {
        // The line end added before the block belongs to the last line kept.
        const std::size_t size =
            out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0 ? 2 : 1;
        out.resize(out.size() - size);
    }
    return out;
}

bool RouteCommandFiles(const std::string& queue, bool on, std::string* error) {
    error->clear();
    const auto ppd = FetchPpd(queue, error);
    // No PPD and no error means there is nothing to change, which counts as success; a failed
    // fetch has set `error`.
    if (!ppd) return error->empty();
    std::string changed;
    if (on) {
        const auto with = WithCommandLines(*ppd, error);
        if (!with) return false;
        changed = *with;
    } else {
        changed = WithoutCommandLines(*ppd);
    }
    // A PPD already as asked is not sent, so repeating the call does not modify the queue on the
    // server.
    return changed == *ppd || SendPpd(queue, changed, error);
}

std::optional<bool> RoutesCommandFiles(const std::string& queue, std::string* error) {
    error->clear();
    const auto ppd = FetchPpd(queue, error);
    if (!ppd) {
        if (!error->empty()) return std::nullopt;
        return false;
    }
    // The removal is tried on the copy in memory just to see whether it changes anything; nothing
    // is sent to the server.
    return WithoutCommandLines(*ppd) != *ppd;
}

}  // namespace orvan
