// recording-backend: a stand-in CUPS backend that records how it was run.
//
// Installed under a scheme's name in a private cupsd's backend folder (as
// PATH). Without arguments it prints nothing and exits 0. Otherwise it
// writes PATH.calls/<pid>.txt with one line each: "argv[i]=..." for every
// argument (argv[0] included, as cupsd or a wrapper set it),
// "DEVICE_URI=...", "uid=N", "euid=N", "gid=N", "groups=A,B,..." (the
// supplementary groups, in the kernel's order); and PATH.calls/<pid>.data
// with the job data (the file argument when given, else standard input).
// PATH.calls is made when missing; for a run as cupsd's unprivileged user it
// must be there already, writable. It exits with the number in PATH.exit
// when that file exists, else 0.
#include <unistd.h>

#include <sys/stat.h>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc == 1) return 0;
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';
    const std::string path = self;
    const std::string calls = path + ".calls";
    mkdir(calls.c_str(), 0755);
    const std::string base = calls + "/" + std::to_string(getpid());

    std::ofstream record(base + ".txt");
    for (int i = 0; i < argc; ++i) record << "argv[" << i << "]=" << argv[i] << "\n";
    const char* uri = std::getenv("DEVICE_URI");
    record << "DEVICE_URI=" << (uri != nullptr ? uri : "") << "\nuid=" << getuid()
           << "\neuid=" << geteuid() << "\ngid=" << getgid() << "\ngroups=";
    std::vector<gid_t> groups(NGROUPS_MAX);
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i)
        record << (i > 0 ? "," : "") << groups[static_cast<std::size_t>(i)];
    record << "\n";
    record.flush();

    std::ofstream data(base + ".data", std::ios::binary);
    if (argc >= 7) {
        std::ifstream file(argv[6], std::ios::binary);
        data << file.rdbuf();
    } else {
        data << std::cin.rdbuf();
    }
    int status = 0;
    std::ifstream exitFile(path + ".exit");
    exitFile >> status;
    return status;
}
