// The queues the wrapping policy leaves alone.
#include "common/LeftAlone.h"

#include "common/PrinterSettings.h"

namespace orvan {
namespace {

// Written only when EditLeftAlone adds a queue to a text that is otherwise empty. Both lines start
// with "#", so QueueOfLine skips them on the next read.
constexpr char kHeader[] =
    "# Queues the status service does not put behind the orvan backend\n"
    "# (orvan-setup unwrap QUEUE adds one, orvan-setup wrap QUEUE removes it).\n";

// Calls `line(text, end)` for each line of `text` (`end`: its line end).
template <typename Visit>
void ForEachLine(std::string_view text, Visit line) {
    while (!text.empty()) {
        const std::size_t stop = text.find('\n');
        // The line keeps its "\n", so appending the pieces one after another gives the text back:
        // "a\nb" is passed on as "a\n" and then "b".
        const std::size_t size = stop == std::string_view::npos ? text.size() : stop + 1;
        line(text.substr(0, size));
        text.remove_prefix(size);
    }
}

// The queue name a line holds, or nothing.
std::optional<std::string> QueueOfLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || QueueNameProblem(line)) return std::nullopt;
    return std::string(line);
}

}  // namespace

std::set<std::string> ParseLeftAlone(std::string_view text) {
    std::set<std::string> queues;
    ForEachLine(text, [&](std::string_view line) {
        if (auto queue = QueueOfLine(line)) queues.insert(std::move(*queue));
    });
    return queues;
}

std::string EditLeftAlone(std::string_view text, std::string_view queue, bool leftAlone) {
    std::string edited;
    bool named = false;
    ForEachLine(text, [&](std::string_view line) {
        const auto found = QueueOfLine(line);
        if (found && *found == queue) {
            // The first line naming the queue stays as written and later ones go: for queue "a",
            // "a\nb\na\n" becomes "a\nb\n", or "b\n" when it is no longer to be left alone.
            if (!leftAlone || named) return;  // removed, or named twice
            named = true;
        }
        edited.append(line);
    });
    if (leftAlone && !named) {
        if (edited.empty()) edited = kHeader;
        // A last line without a line end would run into the new name: adding "b" to "a" must give
        // "a\nb\n", not "ab\n".
        if (edited.back() != '\n') edited.push_back('\n');
        edited.append(queue).push_back('\n');
    }
    return edited;
}

std::optional<std::set<std::string>> ReadLeftAloneFile(const std::string& path, std::string* why) {
    const auto text = ReadPrinterSettingsFile(path, why);
    if (!text) return std::nullopt;
    return ParseLeftAlone(*text);
}

bool MarkLeftAlone(const std::string& path, const std::string& queue, bool leftAlone,
                   std::string* why) {
    const auto text = ReadPrinterSettingsFile(path, why);
    if (!text) return false;
    const std::string edited = EditLeftAlone(*text, queue, leftAlone);
    // An edit that changes nothing counts as success without a write, such as removing a queue the
    // file does not name.
    return edited == *text || WritePrinterSettingsFile(path, edited, why);
}

}  // namespace orvan
