// A TCP listener standing in for a printer's raw port (tools/tcp-sink), for
// integration tests in a private network namespace.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace harness {

class TcpSink {
public:
    TcpSink() = default;
    ~TcpSink();
    TcpSink(const TcpSink&) = delete;
    TcpSink& operator=(const TcpSink&) = delete;

    // Listens on `address`:`port`; returns once it listens, false if it did
    // not come up within 5 s. A holding sink accepts but never reads.
    bool Start(const std::string& address = "127.0.0.1", int port = 9100, bool hold = false);
    void Stop();

    // The bytes of every connection the peer has closed, in accept order.
    std::vector<std::string> Received() const;

    // Waits until `count` connections have been closed by their peers or
    // `limit` has passed; returns what Received() then gives.
    std::vector<std::string> WaitForConnections(std::size_t count,
                                                std::chrono::milliseconds limit) const;

private:
    TempDir dir_;
    int pid_ = -1;
};

}  // namespace harness
