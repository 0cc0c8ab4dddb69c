// A UDP relay for the SNMPv3 tests against snmpd: it sits at 127.0.0.3:161
// in front of the agent at 127.0.0.1:161 and injects what a real agent
// cannot: stray datagrams, answers from the wrong source, duplicated answers,
// silence, and Responses forged with the agent's keys.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/snmp/snmpv3_messages.h"

namespace snmpv3_test {

// A UDP socket bound to address:port (IPv4 text).
inline int BoundSocket(const char* address, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ADD_FAILURE() << "bind " << address << ":" << port << ": " << std::strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Sits at 127.0.0.3:161 and relays each request to the agent at
// 127.0.0.1:161 (from its own port), handing the answers back as `Mode` says.
class Relay {
public:
    struct Mode {
        bool silent = false;           // forward nothing, answer nothing
        bool straysFirst = false;      // garbage from :162 and the answer from 127.0.0.4:161 first
        bool wrongSourceOnly = false;  // the answer only from those wrong sources
        int copies = 1;                // copies of each answer from the right source
        // When set, answers each request (not the discovery message) itself
        // with these datagrams, in order, instead of asking the agent.
        std::function<std::vector<Bytes>()> forge = nullptr;
    };

    explicit Relay(Mode mode) : mode_(mode) {
        front_ = BoundSocket("127.0.0.3", 161);
        back_ = BoundSocket("127.0.0.3", 0);
        strayPort_ = BoundSocket("127.0.0.3", 162);
        strayAddress_ = BoundSocket("127.0.0.4", 161);
        thread_ = std::thread([this] { Run(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        for (int fd : {front_, back_, strayPort_, strayAddress_})
            if (fd >= 0) close(fd);
    }

    // The datagrams the client sent, in order.
    std::vector<Bytes> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Run() {
        sockaddr_in agent{};
        agent.sin_family = AF_INET;
        agent.sin_port = htons(161);
        inet_pton(AF_INET, "127.0.0.1", &agent.sin_addr);
        sockaddr_in client{};
        while (!stop_) {
            pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
            if (poll(fds, 2, 20) <= 0) continue;
            unsigned char buf[4096];
            if (fds[0].revents & POLLIN) {
                socklen_t size = sizeof client;
                ssize_t n = recvfrom(front_, buf, sizeof buf, 0,
                                     reinterpret_cast<sockaddr*>(&client), &size);
                if (n < 0) continue;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.emplace_back(buf, buf + n);
                }
                if (mode_.forge && IsRequest(buf, static_cast<std::size_t>(n))) {
                    for (const Bytes& answer : mode_.forge())
                        sendto(front_, answer.data(), answer.size(), 0,
                               reinterpret_cast<sockaddr*>(&client), sizeof client);
                } else if (!mode_.silent)
                    sendto(back_, buf, static_cast<std::size_t>(n), 0,
                           reinterpret_cast<sockaddr*>(&agent), sizeof agent);
            }
            if (fds[1].revents & POLLIN) {
                ssize_t n = recv(back_, buf, sizeof buf, 0);
                if (n < 0) continue;
                Answer(buf, static_cast<std::size_t>(n), client);
            }
        }
    }

    // An authenticated request, not the discovery message: msgFlags 07.
    static bool IsRequest(const unsigned char* data, std::size_t n) {
        Bytes message(data, data + n);
        return (snmpv3_test::Slice(message, snmpv3_test::Parse(message).flags) == Bytes{0x07});
    }

    void Answer(const unsigned char* data, std::size_t n, const sockaddr_in& client) {
        auto to = reinterpret_cast<const sockaddr*>(&client);
        if (mode_.straysFirst || mode_.wrongSourceOnly) {
            const unsigned char garbage[] = {0x30, 0x00};
            sendto(strayPort_, garbage, sizeof garbage, 0, to, sizeof client);
            sendto(strayPort_, data, n, 0, to, sizeof client);
            sendto(strayAddress_, data, n, 0, to, sizeof client);
        }
        if (mode_.wrongSourceOnly) return;
        for (int i = 0; i < mode_.copies; ++i) sendto(front_, data, n, 0, to, sizeof client);
    }

    Mode mode_;
    int front_ = -1, back_ = -1, strayPort_ = -1, strayAddress_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

}  // namespace snmpv3_test
