// orvan-status's table for people: the service line, one row a queue with
// its toner bar, and the other queues and why they do not count.
#include "orvan-status/StatusReport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/Text.h"
#include "orvan-status/ReportDetail.h"

namespace orvan::status {
namespace {

// Serves Bar both as the number of cells and as the percent one cell stands for, which works
// because 10 times 10 is 100. Another count needs different arithmetic there.
constexpr int kBarCells = 10;

std::string Bar(int percent, bool utf8) {
    // Adding half a cell rounds to the nearest one: 4 gives 0 cells, 5 gives 1, 64 gives 6 and 65
    // gives 7. The clamp keeps a percentage outside 0 to 100 from changing the bar's length.
    const int filled = std::clamp((percent + kBarCells / 2) / kBarCells, 0, kBarCells);
    std::string bar;
    for (int i = 0; i < kBarCells; ++i) {
        if (utf8)
            bar += i < filled ? "\xE2\x96\x88" : "\xE2\x96\x91";
        else
            bar += i < filled ? '#' : '.';
    }
    return bar;
}

// Falls back to the plain level when it is unknown or the output is no terminal, so a pipe or a
// file gets neither bar nor colour sequences.
std::string TonerText(const view::QueueStatus& queue, const TableStyle& style) {
    if (!queue.blackPercent || !style.terminal)
        return LevelText(queue, style.lowPercent, style.utf8);
    const bool low = queue.IsLow(style.lowPercent);
    std::string text;
    // Red on here and reset below must stay paired, or the colour would run on into later output.
    // Both end in 'm', which is where DisplayWidth stops skipping, so they do not disturb the
    // column widths.
    if (low) text += "\x1b[31m";
    text +=
        Bar(*queue.blackPercent, style.utf8) + " " + LevelText(queue, style.lowPercent, style.utf8);
    if (low) text += "\x1b[0m";
    return text;
}

std::string StateCell(const view::QueueStatus& queue) {
    std::string text = StateText(queue);
    if (queue.stale) text = Format(Tr("%s (stale)"), text.c_str());
    return text;
}

// Gives an empty text when the time cannot be converted, since the buffer starts out empty. A date
// with a four-digit year takes 19 characters and the null.
std::string LocalTime(std::time_t when) {
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&when, &local) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// A stopped service is dated only if `staleSince` is set, which ShowOnce does when the run itself
// saw the service stop. An interval below 1 is reported as listing the queues again, not as a
// refresh every 0 s.
std::string ServiceLine(const view::StatusReading& reading, const TableStyle& style) {
    if (!reading.serviceRunning) {
        if (style.staleSince)
            return Format(Tr("Status service: not running since %s; the states below are stale"),
                          LocalTime(*style.staleSince).c_str());
        return Tr("Status service: not running; the states below are stale");
    }
    if (reading.refreshInterval < 1) return Tr("Status service: running, listing the queues again");
    return Format(Tr("Status service: running, refresh every %d s"), reading.refreshInterval);
}

// Appends the cells of one row, each padded to its column's width.
void AppendRow(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
               std::string* out) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        *out += cells[i];
        // The last cell gets no padding, so lines do not end in blanks, and its entry in `widths`
        // is not read.
        if (i + 1 == cells.size()) break;
        const std::size_t width = detail::DisplayWidth(cells[i]);
        // The comparison comes first because the sizes are unsigned: width 8 minus a cell of 10
        // would wrap to a huge count.
        out->append(widths[i] > width ? widths[i] - width : 0, ' ');
        *out += "  ";
    }
    *out += '\n';
}

// Returns an empty text when there is nothing to list, so RenderTable can append the result
// without asking.
std::string OthersBlock(const view::StatusReading& reading) {
    if (reading.others.empty()) return "";
    std::string out = std::string(Tr("Other queues of the print system (not counted):")) + "\n";
    std::vector<std::vector<std::string>> rows;
    for (const view::OtherQueue& other : reading.others)
        rows.push_back({detail::Printable(other.queue), OtherReasonText(other)});
    // Measured on the printable names, as those are what gets printed. The second column is last
    // in its row, so the 0 passed for it below has no effect.
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, detail::DisplayWidth(row[0]));
    for (const auto& row : rows) {
        out += "  ";
        AppendRow(row, {width, 0}, &out);
    }
    return out;
}

}  // namespace

// The early returns go from the broadest failure down: without the print system there are no
// queues to speak of, and without a supported queue the service line and headings would say
// nothing.
std::string RenderTable(const view::StatusReading& reading, const TableStyle& style) {
    if (!reading.cupsRead) return PrintSystemErrorText(reading) + "\n";
    if (reading.queues.empty())
        return std::string(Tr("No supported ORVAN printer queue.")) + "\n" + OthersBlock(reading);
    std::string out = ServiceLine(reading, style) + "\n";
    if (!reading.storeExists) {
        // A missing store gets its own sentence, since it means the service has not run yet. Any
        // other errno is shown as the system words it.
        out +=
            reading.storeError == ENOENT
                ? Tr("No status store: the status service has not run since the machine started.")
                : Format(Tr("Cannot read the status store: %s"), std::strerror(reading.storeError));
        out += "\n";
    }
    std::vector<std::vector<std::string>> rows;
    // The headings are an ordinary row, so a long translated heading widens its column too. This
    // row also sets the number of columns, and no later row may have more cells.
    rows.push_back({Tr("QUEUE"), Tr("MODEL"), Tr("CONNECTION"), Tr("STATE"), Tr("BLACK")});
    for (const view::QueueStatus& queue : reading.queues) {
        rows.push_back({detail::Printable(queue.queue), detail::Printable(queue.model),
                        detail::Printable(queue.connection.empty() ? "-" : queue.connection),
                        StateCell(queue), TonerText(queue, style)});
    }
    // All rows are built before the first is printed, because a column's width depends on its
    // widest cell.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], detail::DisplayWidth(row[i]));
    for (const auto& row : rows) AppendRow(row, widths, &out);
    return out + OthersBlock(reading);
}
}  // namespace orvan::status
