// cansim_client: be a node on a cansim virtual CAN bus, steer the bus's fault injection, and
// run a bus process for a test. Used by tools and tests; not part of the stack.
//
// Typical test:
//     cansim::BusProcess bus;                       // fresh temporary directory
//     ASSERT_TRUE(bus.start(CANSIM_PATH, {"--no-pacing"}));
//     cansim::Client master;
//     ASSERT_EQ(master.connect(bus.socketPath()), 0);
//     ASSERT_EQ(master.start(), 0);
//     ASSERT_EQ(master.send(cansim::Frame::parse("000#0120")), 0);
//     cansim::Frame f;
//     ASSERT_TRUE(master.receive(f, 2000));         // bounded wait, in milliseconds
//     EXPECT_EQ(f.str(), "720#00");
//
// Results: calls that talk to the bus return 0 on success or a positive errno value
// (ENOTCONN when not connected, ETIMEDOUT when the bus did not answer in time, or the
// value the bus answered, see each call). Not thread-safe; one thread per object.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cansim {

// One classical CAN frame.
struct Frame {
    uint32_t id = 0;        // 11 or 29 bits
    bool extended = false;  // 29-bit identifier
    bool rtr = false;       // remote frame (len is the requested length, no data)
    uint8_t len = 0;        // 0 to 8
    std::array<uint8_t, 8> data{};

    // candump text without time stamp and interface: "123#1122", "12345678#" (more than 3
    // hex digits = 29-bit), "123#R", "123#R2" (remote, len 2). Throws std::invalid_argument.
    static Frame parse(const std::string &text);
    // The inverse of parse(): upper-case hex, 3 id digits (8 for 29-bit), "#R<len>" for
    // remote frames with len > 0.
    std::string str() const;

    // Bits the frame occupies on the line as the bus paces it (worst-case stuffing).
    unsigned bits() const;

    bool operator==(const Frame &o) const;
    bool operator!=(const Frame &o) const { return !(*this == o); }
};

// One record as the bus delivers it to a node: a data frame or a controller status report.
struct Record {
    bool status = false;  // true: a status record (identifier 0xFFFFFFFF in the device record)
    uint32_t flags = 0;   // status: 0x20 bus off, 0x10/0x40 passive, 0x02/0x80 overrun, 0 active
    Frame frame;          // data records only
};

// Flag bits of a status record.
constexpr uint32_t kStatusOverrun = 0x02;
constexpr uint32_t kStatusPassive = 0x40;
constexpr uint32_t kStatusBusOff = 0x20;

// A node (one CAN controller) on the bus. A new node is stopped and uses the bus's bit rate.
class Client {
public:
    Client() = default;
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Attach to the bus at the socket path (both connections of a node). 0 or errno.
    int connect(const std::string &socketPath, int timeoutMs = 2000);
    // Be a node on a SocketCAN interface (can0, vcan0) instead: a CAN_RAW socket, stopped
    // until start(). 0 or errno (ENODEV: no such interface or not a CAN one; EAFNOSUPPORT:
    // the kernel has no CAN sockets). There, send() gives EAGAIN when the interface's queue
    // is full, error frames arrive as status records (bus off, passive, overrun, 0 for
    // active or restarted), stop() stops receiving, setBitRate() and control() give
    // EOPNOTSUPP (the rate is the interface's: ip link), and id() is 0.
    int connectInterface(const std::string &ifname);
    // Whether the node is on a SocketCAN interface.
    bool onInterface() const { return onInterface_; }
    void close();
    bool connected() const;
    // Identifier the bus gave this node (for the Control calls); 0 when not connected.
    int id() const { return id_; }
    // Descriptor that becomes readable when a record arrives (for poll/select).
    int fd() const { return eventFd_; }

    // Controller requests, answered by the bus: 0 or errno. setBitRate: EINVAL for a rate the
    // controller does not support (10, 20, 50, 100, 125, 250, 500, 800, 1000 are supported),
    // EBUSY while started (stop first); a supported rate other than the bus's is accepted,
    // but then the node is cut off from the others and gets bus-off status records when it
    // transmits.
    int start();
    int stop();
    int reset();         // stop, empty both buffers, keep the bit rate
    int clearBuffers();  // empty both buffers
    int setBitRate(unsigned kbit);

    // Queue a frame for the bus. 0 = in the controller's transmit buffer; EAGAIN = buffer
    // full; ENETDOWN = controller stopped or bus off; EBUSY = refused by fault injection;
    // EINVAL = len > 8. On a bus without pacing (and not held) a frame accepted has already
    // reached the other nodes when send() returns.
    int send(const Frame &frame);

    // Next data frame, waiting at most timeoutMs (0 = only what is there). Status records met
    // on the way are kept in statusRecords(). false on time-out or lost connection.
    bool receive(Frame &frame, int timeoutMs);
    // Next record of either kind.
    bool receive(Record &record, int timeoutMs);
    // Status flags met by receive(Frame&), oldest first; cleared by takeStatus().
    const std::vector<uint32_t> &statusRecords() const { return status_; }
    std::vector<uint32_t> takeStatus();
    // Data frames that arrive within timeoutMs of each other, until a quiet gap.
    std::vector<Frame> receiveAll(int quietMs);

    // Raw device request (request 0 = command, 1 = configuration, six words). 0 or errno.
    int control(uint32_t request, const std::array<uint32_t, 6> &words);

private:
    int request(const void *msg, size_t size);
    int interfaceControl(uint32_t request, const std::array<uint32_t, 6> &words);

    bool onInterface_ = false;
    int eventFd_ = -1;
    int requestFd_ = -1;
    int id_ = 0;
    uint32_t seq_ = 0;
    std::vector<uint32_t> status_;
};

// Why connecting to the socket path failed with this errno value, for a message: the
// system's text, or "not a bus socket (...)" for a path that is no SOCK_SEQPACKET socket,
// or "no bus is running on it" for a socket nobody serves.
std::string connectError(const std::string &socketPath, int error);

// Counters of one node, as the bus reports them (Control::list()).
struct NodeInfo {
    int id = 0;
    std::string state;  // "stopped", "started", "busoff"
    unsigned bitRate = 0;
    unsigned txBuffered = 0;     // frames in the transmit buffer, the one on the wire included
    unsigned long sent = 0;      // frames it put on the bus
    unsigned long received = 0;  // records delivered to it
    unsigned long dropped = 0;   // records dropped because it did not read
    unsigned long refused = 0;   // writes refused (buffer full, stopped, fault injection)
};

// The bus's control interface: fault injection and inspection for tests.
// Every call: 0 or errno (ENOENT for an unknown node id, EINVAL for bad arguments).
class Control {
public:
    Control() = default;
    ~Control();
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    int connect(const std::string &socketPath, int timeoutMs = 2000);
    void close();

    // One text command as documented in tools/cansim/README.md; the reply text (starting
    // "ok" or "error") or an empty string when the bus did not answer.
    std::string command(const std::string &line, int timeoutMs = 2000);

    // Send a status record with these flags to the node.
    int status(int node, uint32_t flags);
    // Send a raw device record (any flags, identifier and signed length, data bytes) to the
    // node, outside the bus: to test a driver's handling of odd records.
    int record(int node, uint32_t flags, uint32_t id, int length, const std::vector<uint8_t> &data);
    // Refuse the node's next n writes with EBUSY (-1: until refuse(node, 0)).
    int refuse(int node, int n);
    // Push count copies of the frame to the node only (not on the bus, not traced).
    int flood(int node, unsigned count, const Frame &frame);
    // Put a frame on the bus as from a node outside the simulation (traced, paced).
    int inject(const Frame &frame);
    // Stop/resume arbitration: while held, frames wait in the transmit buffers.
    int hold();
    int release();
    // Nodes attached now.
    std::vector<NodeInfo> list();
    // Controller requests the node made, oldest first: "start", "stop", "reset", "clear",
    // "bitrate=250", "cmd=7", "config=5:1" (the last 64).
    std::vector<std::string> requests(int node);
    // Wait until the node's transmit buffer holds n frames (bounded): 0 or ETIMEDOUT.
    int waitBuffered(int node, unsigned n, int timeoutMs = 2000);

private:
    int fd_ = -1;
};

// A cansim process for a test: own temporary directory (made at construction, removed at
// destruction), socket "vcan0" inside, stopped by pid.
class BusProcess {
public:
    BusProcess();
    ~BusProcess();  // stop(), then the temporary directory is removed
    BusProcess(const BusProcess &) = delete;
    BusProcess &operator=(const BusProcess &) = delete;

    // Start the binary with the extra options (e.g. "--no-pacing", "-b", "125",
    // "-l", dir() + "/trace.log") and wait (bounded) until its socket accepts nodes.
    // false on failure.
    bool start(const std::string &binary, const std::vector<std::string> &args = {},
               int timeoutMs = 5000);
    // Send the signal (SIGTERM by default), wait for the pid (SIGKILL after a bounded time).
    // Returns 0 when the bus ended as asked by SIGINT or SIGTERM (its status 128 + the signal,
    // socket removed), its exit status when it ended otherwise, or -1 when it did not exit
    // normally or was not running.
    int stop(int signal = SIGTERM);
    pid_t pid() const { return pid_; }
    const std::string &socketPath() const { return socket_; }
    // The temporary directory, for files next to the socket (trace logs).
    const std::string &dir() const { return dir_; }

private:
    pid_t pid_ = -1;
    std::string dir_;
    std::string socket_;
};

}  // namespace cansim
