// What the wrapper's children do first, so that none outlives the wrapper
// nor carries more of the job than it needs.
#pragma once

#include <sys/types.h>

namespace orvan::backend {

// Makes the calling child get SIGKILL when its parent (the wrapper, whose
// pid was `parent` before the fork) ends. Must follow every account change
// (which clears the setting); checks afterwards that the parent is still
// the same, which closes the race with a parent that ended before the
// setting took. False when the parent has already gone (the child must
// then end at once) or the setting failed.
bool DieWithParent(pid_t parent);

// For the status-read child, which reads the printer in the wrapper's code
// and execs nothing: standard input from /dev/null, every descriptor from
// 3 up closed except `keep` (its answer pipe), and an environment of the
// few variables the read uses (PATH fixed; DBUS_SYSTEM_BUS_ADDRESS and
// ORVAN_SNMPV3_CONF passed on when set). The strings of the old
// environment are wiped, not only dropped (those it points to, and the
// whole block the process started with), so that nothing of the job's
// (AUTH_* variables among them) stays readable in the child.
void ShedJobState(int keep);

}  // namespace orvan::backend
