// The socketcand endpoint: a TCP listener whose clients speak the socketcand protocol in raw
// mode (README.md), each one more node on the line from its "open" on. The protocol's texts
// are parsed and made by socketcand.h.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "line.h"
#include "socketcand.h"

namespace cansim::bus {

class SocketcandEndpoint {
public:
    explicit SocketcandEndpoint(Line &line);
    ~SocketcandEndpoint();
    SocketcandEndpoint(const SocketcandEndpoint &) = delete;
    SocketcandEndpoint &operator=(const SocketcandEndpoint &) = delete;

    // Listen on host:port (port "0": a free one); false after an error message.
    bool open(const std::string &host, const std::string &port, bool quiet);
    void close();
    // "ADDR:PORT" actually bound; empty when not listening.
    const std::string &endpoint() const { return endpoint_; }

    // One turn of the bus's loop: the descriptors to poll are appended to fds, then
    // handle() takes what they report (fds as polled), and endTurn() runs after the line
    // advanced (sends that waited for room, held frames, writes, closes).
    void addPollFds(std::vector<pollfd> &fds);
    void handle(const std::vector<pollfd> &fds);
    void endTurn();
    // Nanoseconds until endTurn() has work of its own, -1 = none.
    int64_t wakeNs() const;

private:
    struct Client;

    void accept();
    void read(Client &c);
    void handleInput(Client &c);
    void onRequest(Client &c, const cansim::socketcand::Request &rq);
    void send(Client &c, const std::string &message);
    void flush(Client &c);
    void endSession(Client &c);
    void closeClient(Client &c);

    Line &line_;
    int fd_ = -1;
    std::string endpoint_;
    std::vector<std::unique_ptr<Client>> clients_;
    size_t pollBase_ = 0;   // index of the listener in the fds of this turn
    size_t pollCount_ = 0;  // clients polled this turn
};

}  // namespace cansim::bus
