// Writing an output file of orvan-status atomically.
#include "orvan-status/StatusReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Text.h"
#include "common/WriteAll.h"
#include "orvan-status/ReportDetail.h"

namespace orvan::status {
namespace {

// Builds the mkostemp template in the target's own folder, because rename cannot cross file
// systems. "out/a.prom" gives "out/.a.prom.XXXXXX", and a bare "a.prom" gives ".a.prom.XXXXXX" in
// the working directory. The six X must stay last.
std::string Temporary(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A dot name: the collector reads only "*.prom" files.
    return folder + "." + name + ".XXXXXX";
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error) {
    std::string temporary = Temporary(path);
    // mkostemp fills in the X in place, so `temporary` then holds the real name that rename and
    // unlink need.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd == -1) {
        *error = Format(Tr("cannot create a temporary file beside %s: %s"), path.c_str(),
                        std::strerror(errno));
        return false;
    }
    // mkostemp creates the file with mode 0600, which other users could not read. The fsync comes
    // before the rename, so that a crash does not leave `path` naming data that did not reach the
    // disk.
    bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    // Kept at once, since close and unlink may overwrite errno before the message is built.
    int savedErrno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        *error = Format(Tr("cannot write %s: %s"), path.c_str(), std::strerror(savedErrno));
    }
    return ok;
}
}  // namespace orvan::status
