// Starting printerpoll's helper programs: directly with an argument list (no
// command interpreter), in printerpoll's environment, waited for.
#pragma once

#include <string>
#include <vector>

namespace orvan::svc {

enum class ChildOutput { kInherited, kDiscarded };

// Runs `path` with `arguments` (argv[1]...; argv[0] is `path`) and waits for
// it to end; standard output inherited or sent to /dev/null. Returns the
// wait status, or -1 when it could not be started. No time limit: the
// helpers bound their own run time.
int RunAndWait(const char* path, const std::vector<std::string>& arguments, ChildOutput output);

}  // namespace orvan::svc
