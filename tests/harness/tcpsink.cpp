// The raw-port stand-in for integration tests.
#include "tests/harness/tcpsink.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace harness {

// Runs the tcp-sink tool as a child process and reads the bytes of each connection from numbered
// files in a private directory. Start records the child's pid, Stop ends it and resets the pid,
// and WaitForConnections polls Received until enough files exist or time runs out.
TcpSink::~TcpSink() {
    Stop();
}

bool TcpSink::Start(const std::string& address, int port, bool hold) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", SourcePath("tools/tcp-sink"), "--bind", address,
        "--port",           std::to_string(port),         "--dir",  dir_.path()};
    if (hold) argv.push_back("--hold");
    pid_ = StartUntilReady(argv);
    return pid_ > 0;
}

void TcpSink::Stop() {
    StopChild(pid_);
    pid_ = -1;
}

std::vector<std::string> TcpSink::Received() const {
    std::vector<std::string> received;
    // Files are numbered from 1, and the first one that cannot be opened ends the list.
    for (std::size_t n = 1;; ++n) {
        std::ifstream in(dir_.path() + "/conn-" + std::to_string(n), std::ios::binary);
        if (!in) break;
        std::stringstream bytes;
        bytes << in.rdbuf();
        received.push_back(bytes.str());
    }
    return received;
}

std::vector<std::string> TcpSink::WaitForConnections(std::size_t count,
                                                     std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> received = Received();
    // The result can be shorter than count after a timeout, or longer if more connections have
    // closed; a count of 0 returns at once.
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        received = Received();
    }
    return received;
}

}  // namespace harness
