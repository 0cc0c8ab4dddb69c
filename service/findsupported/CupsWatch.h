// findsupported --watch: follows the print system's changes to its queues
// for monwickd, so that an added, removed or changed queue is listed within
// seconds rather than at the next periodic walk.
//
// A pull subscription (notify-pull-method "ippget") to the server's
// printer-added, printer-deleted, printer-modified and
// printer-config-changed events, asked for new events every
// kWatchPollSeconds (cupsd does not hold a Get-Notifications request open)
// and renewed before its lease ends. One line per finding on standard
// output:
//   "changed"              the queues may differ from the last walk (also at
//                          start and whenever events may have been missed)
//   "restarted"            the server forgot the subscription (it was restarted,
//                          or the lease ran out): what it holds of the queues'
//                          levels may be old; said before that round's "changed"
//   "unreachable REASON"   the server cannot be asked (said once until it can)
// Runs until its standard output is closed (monwickd ended) or SIGTERM; the
// subscription is cancelled on the way out.
#pragma once

namespace orvan::findsupported {

inline constexpr int kWatchPollSeconds = 2;
inline constexpr int kWatchLeaseSeconds = 900;

// The whole --watch run; returns the exit status.
int RunCupsWatch();

}  // namespace orvan::findsupported
