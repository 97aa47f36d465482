// The control interface: the text commands of a control connection (inspection and fault
// injection, see README.md), each answered by one text starting "ok" or "error ENAME".
#pragma once

#include <string>

#include "line.h"

namespace cansim::bus {

class SocketcandEndpoint;

class ControlInterface {
public:
    ControlInterface(Line &line, const SocketcandEndpoint &socketcand)
        : line_(line), socketcand_(socketcand) {}

    // One command line; the reply.
    std::string command(const std::string &text);

private:
    Line &line_;
    const SocketcandEndpoint &socketcand_;
};

}  // namespace cansim::bus
