// The CUPS server's own record of its queues: printers.conf under its
// ServerRoot, which alone holds a device URI's user name and password
// (cupsd never returns them over IPP). Read only, by root, on the server.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvan {

// Longest printers.conf read; a longer file is refused.
inline constexpr std::size_t kMaxServerConfigBytes = std::size_t{16} * 1024 * 1024;
// Longest line taken from it; a queue section holding a longer line is
// not used.
inline constexpr std::size_t kMaxServerConfigLine = std::size_t{64} * 1024;

// The server's configuration folder: $CUPS_SERVERROOT when set and not
// empty (as libcups and cupsd take it), else the one CUPS was built with.
std::string ServerRoot();

// The "DeviceURI" of every <Printer NAME> and <DefaultPrinter NAME> section
// of printers.conf text, by queue name, read as cupsd reads its own file:
// "#" starts a comment unless written "\#" (which stands for "#"), leading
// and trailing blanks are dropped. A section with a line longer than
// kMaxServerConfigLine, a control byte, a second DeviceURI or no end has no
// entry.
std::map<std::string, std::string> ParseDeviceUris(std::string_view text);

// Reads `root`/printers.conf safely: `root` must be a directory and the
// file a regular file (neither reached through a symbolic link at the last
// step), both owned by root and writable by no one else, the file at most
// kMaxServerConfigBytes. A missing file (a server that has saved no queue
// yet) is empty text. None, with the reason in `why`, otherwise.
std::optional<std::string> ReadServerConfig(const std::string& root, std::string* why);

// cupsd shows at most this much of a device URI over IPP.
inline constexpr std::size_t kMaxShownUriBytes = 1023;

// `uri` as cupsd shows it over IPP (its own rule, applied to the text): a
// "user:password@" between the scheme's slashes and the next slash is left
// out, and the text is cut to kMaxShownUriBytes. A wrapped URI
// ("orvan:/ipp://user:password@host/...") is therefore shown whole.
std::string SanitizedUri(const std::string& uri);

// True when cupsd hides a user name or password of `uri` (one no longer
// than kMaxShownUriBytes) over IPP.
bool HasCredentials(const std::string& uri);

}  // namespace orvan
