// The wrapper's children: tied to the wrapper's life, the job's state shed.
#include "backend/ChildSetup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace orvan::backend {
namespace {

constexpr char kChildPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* kPassedOn[] = {"DBUS_SYSTEM_BUS_ADDRESS", "ORVAN_SNMPV3_CONF"};

void CloseFrom(int first, int last) {
    if (first > last) return;
    if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
    for (int fd = first; fd <= last && fd < 65536; ++fd) close(fd);
}

void StdinFromNull() {
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) {
        close(STDIN_FILENO);
        return;
    }
    dup2(devNull, STDIN_FILENO);
    if (devNull != STDIN_FILENO) close(devNull);
}

}  // namespace

bool DieWithParent(pid_t parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    return getppid() == parent;
}

void ShedJobState(int keep) {
    StdinFromNull();
    constexpr int kHighest = 0x7fffffff;
    if (keep < 3) {
        CloseFrom(3, kHighest);
    } else {
        CloseFrom(3, keep - 1);
        CloseFrom(keep + 1, kHighest);
    }
    std::vector<std::pair<std::string, std::string>> kept;
    for (const char* name : kPassedOn)
        if (const char* value = std::getenv(name)) kept.emplace_back(name, value);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        std::memset(*entry, 0, std::strlen(*entry));
    clearenv();
    setenv("PATH", kChildPath, 1);
    for (const auto& [name, value] : kept) setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace orvan::backend
