// The line: its nodes' controllers (state, bit rate, transmit buffer, counters), arbitration
// among the frames waiting, pacing at the bit rate, delivery of every carried frame to the
// other started nodes, and the trace. Knows nothing of sockets: a node's records go to its
// Port (a device connection, a socketcand client).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <string>

#include "bus_frame.h"
#include "codrv_wire.h"

namespace cansim::bus {

int64_t monotonicNs();

// A connection that has not said who it is within this time (a hello on the node socket,
// "open" on the socketcand endpoint) is closed: silent ones would hold their slots for good.
constexpr int64_t kIdentifyNs = 5 * 1000000000LL;

enum class State { Stopped, Started, BusOff };
const char *stateName(State s);

// Where a node's records go.
class Port {
public:
    enum class Delivery {
        Taken,    // counted as received
        Dropped,  // the node does not read fast enough: counted as dropped
        Skipped,  // not for this kind of node (status records to a socketcand client)
    };
    // when: the time the line carried the frame; nullptr = now.
    virtual Delivery deliver(const codrv::CanRecord &r, const timespec *when) = 0;

protected:
    ~Port() = default;
};

struct Node {
    uint32_t id = 0;
    Port *port = nullptr;
    State state = State::Stopped;
    unsigned bitRate = 0;
    std::deque<Frame> tx;
    bool onWire = false;  // the head of tx is being transmitted
    long refuse = 0;      // > 0: writes left to refuse; < 0: refuse until cleared
    unsigned long sent = 0, received = 0, dropped = 0, refused = 0;
    std::deque<std::string> requests;  // the last control requests, for the control interface
};

struct LineOptions {
    unsigned bitRate = 250;
    bool pacing = true;
    unsigned txBuffer = 4;  // frames in each node's transmit buffer
    std::string ifName = "vcan0";
};

class Line {
public:
    // trace: candump -L lines of every frame carried, or nullptr.
    Line(const LineOptions &options, FILE *trace) : opt_(options), trace_(trace) {}

    const LineOptions &options() const { return opt_; }

    // A new controller at the line's bit rate; it stays until removeNode().
    Node &addNode(Port &port, State state);
    void removeNode(uint32_t id);
    Node *find(uint32_t id);
    const std::map<uint32_t, Node> &nodes() const { return nodes_; }
    bool bufferFull(const Node &node) const { return node.tx.size() >= opt_.txBuffer; }

    // A node's write: 0 (in its transmit buffer), EAGAIN (buffer full), ENETDOWN (stopped or
    // bus off), EBUSY (refused by fault injection), EINVAL (length or identifier out of range).
    int write(Node &node, const codrv::CanRecord &r);
    // A node's control request (codrv::REQUEST_COMMAND or REQUEST_CONFIG): 0 or errno.
    int control(Node &node, uint32_t request, const uint32_t (&words)[codrv::REQUEST_WORDS]);
    // One record to the node only, counted as received or dropped.
    void deliver(Node &node, const codrv::CanRecord &r, const timespec *when = nullptr);

    // A frame from outside the simulation, arbitrated and paced like any: 0 or EAGAIN.
    int inject(const Frame &f);
    // Of the next frames with this identifier the line carries, `after` reach the nodes as
    // usual, then `count` reach none: lost on the way, as to a disturbance every receiver
    // met. They still occupy the line; they are neither delivered nor traced. A new rule for
    // an identifier replaces its old one; count 0 removes it.
    void lose(uint32_t id, bool extended, unsigned long count, unsigned long after);
    unsigned long lost() const { return lost_; }

    // Stop or resume arbitration; frames wait in the transmit buffers meanwhile.
    void hold(bool on) { held_ = on; }
    bool held() const { return held_; }

    // Finish the frame on the wire when its time is up and start the next ones.
    void advance();
    // Nanoseconds until advance() has work, 0 = now, -1 = nothing waits.
    int64_t wakeNs() const;

    unsigned long carried() const { return carried_; }
    // Messages the bus could not take, from any connection.
    unsigned long malformed = 0;

private:
    void complete();
    void clearBuffers(Node &node);
    void logRequest(Node &node, const std::string &what);
    void trace(const Frame &f);

    LineOptions opt_;
    FILE *trace_;
    std::map<uint32_t, Node> nodes_;
    uint32_t nextNode_ = 1;
    std::deque<Frame> injected_;
    bool held_ = false;
    // The frame on the wire: from node wireNode_ (0 = injected), ends at wireEnd_.
    bool busy_ = false;
    uint32_t wireNode_ = 0;
    Frame wire_;
    int64_t wireEnd_ = 0;
    unsigned long carried_ = 0;
    struct Loss {
        unsigned long after = 0, count = 0;
    };
    std::map<uint64_t, Loss> losses_;  // by identifier, 29-bit ones apart
    unsigned long lost_ = 0;
    bool takeLoss(const Frame &f);
    timespec carriedAt_{};  // wall-clock end of the frame last carried
};

// Bit rates a controller can be set to, in kbit/s.
bool supportedRate(long kbit);
// "10, 20, 50, ..., 800<last>1000", for messages.
std::string supportedRates(const char *last = ", ");

}  // namespace cansim::bus
