// The wrapper's children: tied to the wrapper's life, the job's state shed.
#include "backend/ChildSetup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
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

// The bounds of the environment block the kernel copied in at exec (fields
// env_start and env_end of /proc/self/stat): strings that setenv() replaced
// since stay there, unreferenced but readable through /proc/PID/environ.
bool OriginalEnvironment(char** start, char** end) {
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    std::size_t size = 0;
    ssize_t got;
    while (size < sizeof text - 1 && (got = read(fd, text + size, sizeof text - 1 - size)) > 0)
        size += static_cast<std::size_t>(got);
    close(fd);
    text[size] = '\0';
    const char* field = std::strrchr(text, ')');  // the name may hold blanks and ')'
    if (field == nullptr) return false;
    constexpr int kEnvStartField = 50;  // counted from 1; field 3 follows the name
    unsigned long long values[2] = {0, 0};
    int number = 2;
    for (const char* at = field + 1; *at != '\0' && number < kEnvStartField + 1;) {
        while (*at == ' ') ++at;
        if (*at == '\0') break;
        ++number;
        const char* next = std::strchr(at, ' ');
        if (number >= kEnvStartField)
            values[number - kEnvStartField] = std::strtoull(at, nullptr, 10);
        at = next != nullptr ? next : at + std::strlen(at);
    }
    if (number != kEnvStartField + 1 || values[0] == 0 || values[1] <= values[0]) return false;
    // The kernel gives the block's bounds as numbers: they are addresses of
    // this process's own memory.
    *start = reinterpret_cast<char*>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<std::uintptr_t>(values[0]));
    *end = reinterpret_cast<char*>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<std::uintptr_t>(values[1]));
    return true;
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
    char* start = nullptr;
    char* end = nullptr;
    if (OriginalEnvironment(&start, &end))
        std::memset(start, 0, static_cast<std::size_t>(end - start));
    clearenv();
    setenv("PATH", kChildPath, 1);
    for (const auto& [name, value] : kept) setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace orvan::backend
