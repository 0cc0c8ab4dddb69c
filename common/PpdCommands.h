// A wrapped queue's PPD lines for CUPS command files: the queue advertises
// the ReportLevels command (printer-commands) and hands command files to
// the orvan backend unchanged, which answers them without the printer.
//
// The change is exactly reversible, so unwrapping gives the PPD back byte
// for byte and nothing outside the PPD has to remember it (it survives a
// cupsd restart with the PPD): the added lines form one block at the end,
// between two "*%orvan-setup" comment lines; a *cupsCommands line of the
// queue's own that the block replaces stays in the PPD as a comment line
// "*%orvan-setup-was:" followed by the line, verbatim.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvan {

// `ppd` with the command-file lines added: a *cupsFilter2 line
// (application/vnd.cups-command to itself, program "-") when the PPD has
// any *cupsFilter2 line, else the old-style *cupsFilter line (a PPD with
// *cupsFilter2 lines ignores its *cupsFilter lines, so the style must be
// the one the PPD already uses); a PPD without filter lines also gets
// "application/vnd.cups-postscript 0 -", which cupsd assumes for it. And
// *cupsCommands with ReportLevels added to the queue's own commands. The
// PPD's own line ending is used. `ppd` itself when it has the block
// already; nothing, with `reason`, when its *cupsCommands value spans lines
// or it holds a replaced line without the block.
std::optional<std::string> WithCommandLines(std::string_view ppd, std::string* reason);

// `ppd` without the block WithCommandLines added, byte for byte as it was;
// unchanged when it has none.
std::string WithoutCommandLines(std::string_view ppd);

// Adds (`on`) or removes the lines in the PPD of `queue` on the server the
// environment selects (fetched with CUPS-Get-PPD, sent back with
// CUPS-Add-Modify-Printer, which replaces the queue's PPD). A queue without
// a PPD, or whose PPD is already as asked, is left alone. False, with a
// reason, when the PPD cannot be read, changed or sent.
bool RouteCommandFiles(const std::string& queue, bool on, std::string* error);

// True when the PPD of `queue` holds the block WithCommandLines adds, so
// that a command file reaches the queue's backend unchanged (a PostScript
// PPD's own route would turn it into a print job); false for a queue
// without one or a PPD without it; nothing, with a reason, when the PPD
// cannot be read.
std::optional<bool> RoutesCommandFiles(const std::string& queue, std::string* error);

}  // namespace orvan
