// The node socket: the bus's Unix-domain socket (SOCK_SEQPACKET) and the protocol of
// codrv_wire.h on it. A node is two connections, events (records to the node) and requests
// (its writes and control requests, each answered); a control connection carries the text
// commands of the control interface.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "control.h"
#include "line.h"

namespace cansim::bus {

class NodeSocket {
public:
    NodeSocket(Line &line, ControlInterface &control);
    ~NodeSocket();
    NodeSocket(const NodeSocket &) = delete;
    NodeSocket &operator=(const NodeSocket &) = delete;

    // Listen at path with the file mode; a socket left over by a killed bus is replaced, a
    // bus running there is not. false after an error message.
    bool open(const std::string &path, mode_t mode);
    // Close every connection and remove the socket.
    void close();

    // One turn of the bus's loop: the descriptors to poll are appended to fds, handle() takes
    // what they report (fds as polled), and endTurn() runs before the line advances.
    void addPollFds(std::vector<pollfd> &fds);
    void handle(const std::vector<pollfd> &fds);
    void endTurn();
    // Nanoseconds until endTurn() has work of its own (a silent connection to close), -1 = none.
    int64_t wakeNs() const;

private:
    enum class Role { Unknown, Events, Requests, Control };
    struct Conn;

    void accept();
    void serve(Conn &c);
    void onHello(Conn &c, const uint8_t *msg, ssize_t n);
    void onRequest(Conn &c, const uint8_t *msg, ssize_t n);
    void reply(int fd, const void *msg, size_t size);
    void dropHungUpNodes();
    void closeConn(Conn &c);
    void dropNode(uint32_t id);

    Line &line_;
    ControlInterface &control_;
    std::mt19937 rng_;
    std::string path_;
    int fd_ = -1;
    std::vector<std::unique_ptr<Conn>> conns_;
    size_t pollBase_ = 0;   // index of the listener in the fds of this turn
    size_t pollCount_ = 0;  // connections polled this turn
};

}  // namespace cansim::bus
