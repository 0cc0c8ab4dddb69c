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

// Lays one reading out as text for people. RenderTable chooses between a short message and the
// full report, which it builds from the top down: service line, warnings, table, other queues. The
// table is first held as rows of finished cells beside a list of the columns to show; FitToWidth
// may change both, and AppendTable then measures what is left and pads it. Widths are taken with
// DisplayWidth and not in bytes, since cells can hold UTF-8 and colour sequences.
constexpr int kBarCells = 10;

std::string Bar(int percent, bool utf8) {
    // Rounds to the nearest cell: 4 gives 0 cells, 5 gives 1, 94 gives 9 and 95 gives 10.
    // kBarCells also serves here as the percentage one cell covers, which is right only while it
    // is 10. The clamp keeps a value outside 0 to 100 from overfilling the bar.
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

std::string TonerText(const view::QueueStatus& queue, const TableStyle& style) {
    if (!queue.blackPercent || !style.terminal)
        return LevelText(queue, style.lowPercent, style.utf8);
    // The colour spans the bar and the words. The reset has to close the cell, or the red would
    // run on into the padding and the next column.
    const bool low = queue.IsLow(style.lowPercent);
    std::string text;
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

std::string LocalTime(std::time_t when) {
    // localtime_r fills this local struct and not a shared buffer. When the conversion fails, the
    // text stays empty.
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&when, &local) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string ClockTime(std::time_t when) {
    std::tm local{};
    char text[16] = "";
    if (localtime_r(&when, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::string ServiceLine(const view::StatusReading& reading, const TableStyle& style) {
    // Tested first, so a service that does not respond gets its own wording whatever
    // serviceRunning says.
    if (reading.serviceNotResponding) {
        // 0 stands for no known heartbeat; without this test the line would name the time of the
        // epoch.
        if (reading.serviceHeartbeat != 0)
            return Format(Tr("Status service: not responding since %s; the states below are stale"),
                          ClockTime(reading.serviceHeartbeat).c_str());
        return Tr("Status service: not responding; the states below are stale");
    }
    if (!reading.serviceRunning) {
        if (style.staleSince)
            return Format(Tr("Status service: not running since %s; the states below are stale"),
                          LocalTime(*style.staleSince).c_str());
        return Tr("Status service: not running; the states below are stale");
    }
    // pollInterval wins when it is set. With pollInterval 0 and refreshInterval 60 the line says
    // 60 s; with both at 0 it says that the queues are being listed.
    if (reading.pollInterval > 0)
        return Format(Tr("Status service: running, refresh every %d s"), reading.pollInterval);
    if (reading.refreshInterval < 1) return Tr("Status service: running, listing the queues again");
    return Format(Tr("Status service: running, refresh every %d s"), reading.refreshInterval);
}

// Appends the cells of one row, each padded to its column's width.
void AppendRow(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
               std::string* out) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        *out += cells[i];
        // The last cell is not padded and its width is never read, so lines have no trailing
        // padding. OthersBlock relies on this when it passes 0 as the width of a cell that may
        // span several lines.
        if (i + 1 == cells.size()) break;
        const std::size_t width = detail::DisplayWidth(cells[i]);
        // The comparison keeps the unsigned subtraction from wrapping round when a cell is wider
        // than its column.
        out->append(widths[i] > width ? widths[i] - width : 0, ' ');
        *out += "  ";
    }
    *out += '\n';
}

// `text` in lines of at most `columns` columns, broken at blanks (a word
// longer than a line stays whole), each later line after `indent` blanks.
std::string Wrapped(const std::string& text, std::size_t columns, std::size_t indent) {
    std::string out;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        // After the last word find gives npos, which min turns into the end of the text; `start`
        // then moves past the end and the loop stops.
        const std::size_t blank = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, blank - start);
        start = blank + 1;
        // The 1 is the blank between the words. With 10 columns, "its PPD" takes 7 and "has" would
        // make 11, so "has" starts a new line. An empty line accepts any word, which is how an
        // overlong one stays whole.
        if (!line.empty() &&
            detail::DisplayWidth(line) + 1 + detail::DisplayWidth(word) > columns) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

std::string OthersBlock(const view::StatusReading& reading, const TableStyle& style = {}) {
    if (reading.others.empty()) return "";
    std::string out = std::string(Tr("Other queues of the print system (not counted):")) + "\n";
    constexpr std::size_t kLongName = 24;
    std::vector<std::vector<std::string>> rows;
    for (const view::OtherQueue& other : reading.others) {
        // Printable has to come before Ellipsized, which expects valid UTF-8 without escape
        // sequences.
        std::string name = detail::Printable(other.queue);
        if (style.columns > 0) name = detail::Ellipsized(name, kLongName, style.utf8);
        rows.push_back({name, OtherReasonText(other)});
    }
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, detail::DisplayWidth(row[0]));
    // Two blanks before the name, the name column, and the two blanks AppendRow puts between
    // cells.
    const std::size_t indent = 2 + width + 2;
    for (auto& row : rows) {
        const auto columns = static_cast<std::size_t>(style.columns);
        // With 80 columns and names up to 12 wide, the indent is 16 and the reason gets 63,
        // leaving the terminal's last column free. The test also ensures at least 20 columns for
        // the text; on a narrower terminal the reason stays on one line.
        if (style.columns > 0 && columns > indent + 20)
            row[1] = Wrapped(row[1], columns - 1 - indent, indent);
        out += "  ";
        AppendRow(row, {width, 0}, &out);
    }
    return out;
}

// Indexes into a Row, so QueueRows must fill the heading and the data cells in this order, and
// kColumnCount must stay last.
enum Column { kQueue, kModel, kConnection, kState, kBlack, kAge, kColumnCount };

using Row = std::vector<std::string>;

// Measures a row as AppendTable will print it: shown columns 10, 8 and 5 wide give 23 plus two
// gaps of 2, so 27.
std::size_t RowWidth(const std::vector<Row>& rows, const std::vector<bool>& shown) {
    std::size_t total = 0;
    std::size_t count = 0;
    for (std::size_t column = 0; column < kColumnCount; ++column) {
        if (!shown[column]) continue;
        std::size_t width = 0;
        for (const Row& row : rows) width = std::max(width, detail::DisplayWidth(row[column]));
        total += width;
        ++count;
    }
    // With no column shown, `count - 1` would wrap round, hence the test.
    return total + (count > 0 ? 2 * (count - 1) : 0);
}

// Shortens every cell of `column` (data rows, not the heading) to `columns`.
void Shorten(std::vector<Row>& rows, Column column, std::size_t columns, bool utf8) {
    for (std::size_t i = 1; i < rows.size(); ++i)
        rows[i][column] = detail::Ellipsized(rows[i][column], columns, utf8);
}

// Fits the rows into `limit` columns: long names shortened, then MODEL,
// CONNECTION and AGE left out, then QUEUE shortened to what is left.
void FitToWidth(std::vector<Row>& rows, std::vector<bool>& shown, std::size_t limit, bool utf8) {
    constexpr std::size_t kLongName = 24;
    constexpr std::size_t kShortestQueue = 8;
    if (RowWidth(rows, shown) <= limit) return;
    // These cells are plain text. BLACK may hold colour sequences, which Ellipsized cannot cut
    // correctly.
    for (Column column : {kQueue, kModel, kConnection}) Shorten(rows, column, kLongName, utf8);
    // The width is measured again before each removal, so no more columns go than needed.
    for (Column column : {kModel, kConnection, kAge}) {
        if (RowWidth(rows, shown) <= limit) return;
        shown[column] = false;
    }
    const std::size_t width = RowWidth(rows, shown);
    if (width <= limit) return;
    std::size_t queueWidth = 0;
    for (const Row& row : rows)
        queueWidth = std::max(queueWidth, detail::DisplayWidth(row[kQueue]));
    // With QUEUE 20 wide, a row of 90 and a limit of 79, the excess is 11 and the target 9. At 18
    // wide the target would be 7, so kShortestQueue applies and the row may stay too wide.
    const std::size_t excess = width - limit;
    const std::size_t target =
        queueWidth > excess + kShortestQueue ? queueWidth - excess : kShortestQueue;
    // Going below the heading's width would gain nothing, because the heading is not shortened.
    Shorten(rows, kQueue, std::max(target, detail::DisplayWidth(rows[0][kQueue])), utf8);
}

std::vector<Row> QueueRows(const view::StatusReading& reading, const TableStyle& style) {
    std::vector<Row> rows;
    rows.push_back(
        {Tr("QUEUE"), Tr("MODEL"), Tr("CONNECTION"), Tr("STATE"), Tr("BLACK"), Tr("AGE")});
    for (const view::QueueStatus& queue : reading.queues) {
        // Only the texts from outside go through Printable; on the toner cell it would replace the
        // escape bytes of the colours with '?'.
        rows.push_back({detail::Printable(queue.queue), detail::Printable(queue.model),
                        detail::Printable(queue.connection.empty() ? "-" : queue.connection),
                        StateCell(queue), TonerText(queue, style), AgeText(queue, style.utf8)});
    }
    return rows;
}

void AppendTable(const std::vector<Row>& rows, const std::vector<bool>& shown, std::string* out) {
    // Holds shown columns only, so its indexes match those of `cells` below and not the Column
    // values.
    std::vector<std::size_t> widths;
    for (std::size_t column = 0; column < kColumnCount; ++column) {
        if (!shown[column]) continue;
        std::size_t width = 0;
        for (const Row& row : rows) width = std::max(width, detail::DisplayWidth(row[column]));
        widths.push_back(width);
    }
    for (const Row& row : rows) {
        Row cells;
        for (std::size_t column = 0; column < kColumnCount; ++column)
            if (shown[column]) cells.push_back(row[column]);
        AppendRow(cells, widths, out);
    }
}

}  // namespace

std::string AgeText(const view::QueueStatus& queue, bool utf8) {
    if (!queue.ageSeconds) return utf8 ? "\xE2\x80\x93" : "-";
    const long long age = static_cast<long long>(*queue.ageSeconds);
    // Each unit is kept up to a limit and then rounded down: 119 gives "119 s", 120 gives "2 min",
    // 7200 gives "2 h" and 172800 gives "2 d".
    if (age < 120) return Format(Tr("%lld s"), age);
    if (age < 120LL * 60) return Format(Tr("%lld min"), age / 60);
    if (age < 48LL * 3600) return Format(Tr("%lld h"), age / 3600);
    return Format(Tr("%lld d"), age / 86400);
}

std::string RenderTable(const view::StatusReading& reading, const TableStyle& style) {
    // A failed listing ends here only when there are no queues at all; queues last listed by the
    // service still get a table.
    if (!reading.cupsRead && reading.queues.empty()) return PrintSystemErrorText(reading) + "\n";
    if (reading.queues.empty())
        return std::string(Tr("No supported ORVAN printer queue.")) + "\n" +
               OthersBlock(reading, style);
    std::string out = ServiceLine(reading, style) + "\n";
    if (!reading.servicePrintSystemError.empty())
        out += Format(Tr("The status service cannot ask the print system (%s): the states are "
                         "not updated."),
                      detail::Printable(reading.servicePrintSystemError).c_str()) +
               "\n";
    if (reading.queuesFromService)
        out += std::string(Tr("The print system could not be read: these are the queues the "
                              "status service last listed.")) +
               "\n";
    if (!reading.storeExists) {
        out +=
            reading.storeError == ENOENT
                ? Tr("No status store: the status service has not run since the machine started.")
                : Format(Tr("Cannot read the status store: %s"), std::strerror(reading.storeError));
        out += "\n";
    }
    std::vector<Row> rows = QueueRows(reading, style);
    std::vector<bool> shown(kColumnCount, true);
    // One known age is enough to bring the column in; queues without one then show a dash.
    shown[kAge] = std::any_of(reading.queues.begin(), reading.queues.end(),
                              [](const view::QueueStatus& queue) { return queue.ageSeconds; });
    // Fitting to one column less keeps the terminal's last column free. The test for more than 0
    // also keeps the subtraction from going negative before the value is used as a size.
    if (style.columns > 0)
        FitToWidth(rows, shown, static_cast<std::size_t>(style.columns) - 1, style.utf8);
    AppendTable(rows, shown, &out);
    return out + OthersBlock(reading, style);
}
}  // namespace orvan::status
