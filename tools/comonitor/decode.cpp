#include "decode.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "master.h"

namespace comonitor {

namespace {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Bytes from..to-1 as "5A 02 2E 11".
std::string hexBytes(const Frame &f, unsigned from, unsigned to) {
    std::string s;
    for (unsigned i = from; i < to && i < f.len; i++) {
        if (!s.empty()) s += ' ';
        s += format("%02X", f.data[i]);
    }
    return s;
}

uint32_t le(const Frame &f, unsigned from, unsigned count) {
    uint32_t v = 0;
    for (unsigned i = 0; i < count; i++) v |= static_cast<uint32_t>(f.data[from + i]) << (8 * i);
    return v;
}

// Up to four data bytes with their little-endian value: "05 (5)", "16 37 (14102, 0x3716)".
std::string valueBytes(const Frame &f, unsigned from, unsigned count) {
    std::string s = hexBytes(f, from, from + count);
    if (count == 1) return s + format(" (%u)", f.data[from]);
    if (count >= 2 && count <= 4) {
        const uint32_t v = le(f, from, count);
        return s + format(" (%u, 0x%0*X)", v, static_cast<int>(2 * count), v);
    }
    return s;
}

// The bytes as a quoted text when they read as one (segments of visible strings).
std::string textOf(const Frame &f, unsigned from, unsigned to) {
    std::string s;
    bool visible = false;
    for (unsigned i = from; i < to && i < f.len; i++) {
        const unsigned char c = f.data[i];
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
            visible = true;
        } else if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
            visible = true;
        } else if (c == '\n') {
            s += "\\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c == '\t') {
            s += "\\t";
        } else if (c == 0) {
            s += "\\0";
        } else {
            return "";
        }
    }
    return visible ? " \"" + s + "\"" : "";
}

std::string multiplexer(const Frame &f) {
    return format("0x%04X sub %u", static_cast<unsigned>(le(f, 1, 2)), f.data[3]);
}

const char *stateName(uint8_t state) {
    switch (state) {
        case 0x04:
            return "Stopped";
        case 0x05:
            return "Operational";
        case 0x7F:
            return "Pre-operational";
        default:
            return nullptr;
    }
}

std::string nodeText(uint8_t node) {
    if (node == 0) return "all nodes";
    if (node > 127) return format("node %u (not a valid node-id)", node);
    return format("node %u", node);
}

const char *bytesWord(unsigned count) {
    return count == 1 ? "byte" : "bytes";
}

std::string malformed(const char *what, const Frame &f) {
    if (f.len == 0) return format("%s malformed: no data", what);
    return format("%s malformed: %u %s %s", what, f.len, bytesWord(f.len),
                  hexBytes(f, 0, f.len).c_str());
}

std::string nmt(const Frame &f) {
    if (f.len != 2) return malformed("NMT", f);
    const char *name;
    switch (f.data[0]) {
        case 0x01:
            name = "Start remote node";
            break;
        case 0x02:
            name = "Stop remote node";
            break;
        case 0x80:
            name = "Enter pre-operational";
            break;
        case 0x81:
            name = "Reset node";
            break;
        case 0x82:
            name = "Reset communication";
            break;
        default:
            return format("NMT unknown command 0x%02X -> %s", f.data[0],
                          nodeText(f.data[1]).c_str());
    }
    return format("NMT %s -> %s", name, nodeText(f.data[1]).c_str());
}

std::string sync(const Frame &f) {
    if (f.len == 0) return "SYNC";
    if (f.len == 1) return format("SYNC counter %u", f.data[0]);
    return malformed("SYNC", f);
}

// Days since 1984-01-01 to a civil date (proleptic Gregorian).
void civilDate(uint32_t daysSince1984, int &y, unsigned &m, unsigned &d) {
    // days from 1970-01-01, then the usual era arithmetic
    const int64_t z = static_cast<int64_t>(daysSince1984) + 5113 + 719468;
    const int64_t era = z / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

std::string timeStamp(const Frame &f) {
    if (f.len != 6) return malformed("TIME", f);
    const uint32_t ms = le(f, 0, 4) & 0x0FFFFFFFu;
    int y;
    unsigned m, d;
    civilDate(le(f, 4, 2), y, m, d);
    return format("TIME %04d-%02u-%02u %02u:%02u:%02u.%03u", y, m, d, ms / 3600000u,
                  ms / 60000u % 60u, ms / 1000u % 60u, ms % 1000u);
}

constexpr const char *kRegisterBits[8] = {
    "generic",       "current",        "voltage",  "temperature",
    "communication", "device profile", "reserved", "manufacturer",
};

std::string emcy(uint8_t node, const Frame &f) {
    const std::string what = format("EMCY node %u", node);
    if (f.len < 3) return malformed(what.c_str(), f);
    const uint16_t code = static_cast<uint16_t>(le(f, 0, 2));
    const uint8_t reg = f.data[2];
    std::string s =
        format("%s code 0x%04X (%s) register 0x%02X", what.c_str(), code, emcyText(code), reg);
    if (reg != 0) {
        std::string bits;
        for (unsigned b = 0; b < 8; b++) {
            if ((reg >> b & 1) == 0) continue;
            if (!bits.empty()) bits += ", ";
            bits += kRegisterBits[b];
        }
        s += " (" + bits + ")";
    }
    if (f.len > 3) s += " manufacturer " + hexBytes(f, 3, f.len);
    return s;
}

std::string pdo(bool transmit, unsigned number, uint8_t node, const Frame &f) {
    std::string s = format("%s %u of node %u: ", transmit ? "TPDO" : "RPDO", number, node);
    if (f.rtr) return s + "remote request";
    if (f.len == 0) return s + "no data";
    return s + hexBytes(f, 0, f.len);
}

std::string abortLine(const Frame &f) {
    const uint32_t code = le(f, 4, 4);
    return format("abort %s, code 0x%08X: %s", multiplexer(f).c_str(), code,
                  comaster::abortText(code));
}

// Initiate upload response or initiate download request: expedited with its data, or the
// announced size of a segmented transfer.
std::string initiate(const char *what, const Frame &f) {
    const uint8_t cmd = f.data[0];
    const bool expedited = (cmd & 0x02) != 0;
    const bool sized = (cmd & 0x01) != 0;
    if (expedited) {
        const unsigned count = sized ? 4u - (cmd >> 2 & 0x03) : 4u;
        std::string s = format("%s expedited %s = %s", what, multiplexer(f).c_str(),
                               valueBytes(f, 4, count).c_str());
        if (!sized) s += ", size not indicated";
        return s;
    }
    if (!sized) return format("%s segmented %s, size not indicated", what, multiplexer(f).c_str());
    return format("%s segmented %s, size %u", what, multiplexer(f).c_str(), le(f, 4, 4));
}

std::string segment(const char *what, const Frame &f) {
    const uint8_t cmd = f.data[0];
    const unsigned count = 7u - (cmd >> 1 & 0x07);
    std::string s = format("%s toggle %u, %u %s", what, cmd >> 4 & 1, count, bytesWord(count));
    if (count > 0) s += ": " + hexBytes(f, 1, 1 + count) + textOf(f, 1, 1 + count);
    if (cmd & 0x01) s += ", last";
    return s;
}

std::string sdoRequest(uint8_t node, const Frame &f) {
    const std::string what = format("SDO request node %u", node);
    if (f.len != 8) return malformed(what.c_str(), f);
    const uint8_t cmd = f.data[0];
    std::string body;
    switch (cmd >> 5) {
        case 0:
            body = segment("download segment", f);
            break;
        case 1:
            body = initiate("initiate download", f);
            break;
        case 2:
            body = "initiate upload " + multiplexer(f);
            break;
        case 3:
            body = format("upload segment toggle %u", cmd >> 4 & 1);
            break;
        case 4:
            body = abortLine(f);
            break;
        case 5:
            body = "block upload: " + hexBytes(f, 0, 8);
            break;
        case 6:
            body = "block download: " + hexBytes(f, 0, 8);
            break;
        default:
            body = "unknown command specifier 7: " + hexBytes(f, 0, 8);
            break;
    }
    return what + ": " + body;
}

std::string sdoResponse(uint8_t node, const Frame &f) {
    const std::string what = format("SDO response node %u", node);
    if (f.len != 8) return malformed(what.c_str(), f);
    const uint8_t cmd = f.data[0];
    std::string body;
    switch (cmd >> 5) {
        case 0:
            body = segment("upload segment", f);
            break;
        case 1:
            body = format("download segment confirmed toggle %u", cmd >> 4 & 1);
            break;
        case 2:
            body = initiate("initiate upload", f);
            break;
        case 3:
            body = "initiate download confirmed " + multiplexer(f);
            break;
        case 4:
            body = abortLine(f);
            break;
        case 5:
            body = "block download: " + hexBytes(f, 0, 8);
            break;
        case 6:
            body = "block upload: " + hexBytes(f, 0, 8);
            break;
        default:
            body = "unknown command specifier 7: " + hexBytes(f, 0, 8);
            break;
    }
    return what + ": " + body;
}

std::string errorControl(uint8_t node, const Frame &f) {
    if (f.rtr) return format("Node guarding request -> node %u", node);
    if (f.len != 1) return malformed(format("Error control node %u", node).c_str(), f);
    const uint8_t b = f.data[0];
    if (b == 0) return format("Boot-up node %u", node);
    // Heartbeats never set bit 7; a node guarding reply carries its toggle there.
    const bool toggle = (b & 0x80) != 0;
    const char *name = stateName(b & 0x7F);
    std::string s = format("%s node %u ", toggle ? "Guarding reply" : "HB", node);
    s += name != nullptr ? std::string(name) : format("unknown state 0x%02X", b & 0x7F);
    if (toggle) s += ", toggle 1";
    return s;
}

std::string unknown(const Frame &f) {
    const std::string id = f.extended ? format("0x%08X (29-bit)", f.id) : format("0x%03X", f.id);
    if (f.rtr) return format("unknown remote request %s, length %u", id.c_str(), f.len);
    if (f.len == 0) return format("unknown frame %s, no data", id.c_str());
    return format("unknown frame %s: %s", id.c_str(), hexBytes(f, 0, f.len).c_str());
}

struct EmcyEntry {
    uint16_t code;
    const char *text;
};

// CiA 301 emergency error codes; entries ending in 00 also name their class.
constexpr EmcyEntry kEmcyTable[] = {
    {0x0000, "error reset or no error"},
    {0x1000, "generic error"},
    {0x2000, "current"},
    {0x2100, "current, device input side"},
    {0x2200, "current inside the device"},
    {0x2300, "current, device output side"},
    {0x3000, "voltage"},
    {0x3100, "mains voltage"},
    {0x3200, "voltage inside the device"},
    {0x3300, "output voltage"},
    {0x4000, "temperature"},
    {0x4100, "ambient temperature"},
    {0x4200, "device temperature"},
    {0x5000, "device hardware"},
    {0x6000, "device software"},
    {0x6100, "internal software"},
    {0x6200, "user software"},
    {0x6300, "data set"},
    {0x7000, "additional modules"},
    {0x8000, "monitoring"},
    {0x8100, "communication"},
    {0x8110, "CAN overrun (objects lost)"},
    {0x8120, "CAN in error passive mode"},
    {0x8130, "life guard error or heartbeat error"},
    {0x8140, "recovered from bus off"},
    {0x8150, "CAN-ID collision"},
    {0x8200, "protocol error"},
    {0x8210, "PDO not processed due to length error"},
    {0x8220, "PDO length exceeded"},
    {0x8230, "DAM MPDO not processed, destination object not available"},
    {0x8240, "unexpected SYNC data length"},
    {0x8250, "RPDO time-out"},
    {0x9000, "external error"},
    {0xF000, "additional functions"},
    {0xFF00, "device specific"},
};

const char *findEmcy(uint16_t code) {
    for (const EmcyEntry &e : kEmcyTable) {
        if (e.code == code) return e.text;
    }
    return nullptr;
}

}  // namespace

const char *emcyText(uint16_t code) {
    for (uint16_t mask : {0xFFFF, 0xFF00, 0xF000}) {
        if (const char *t = findEmcy(static_cast<uint16_t>(code & mask))) return t;
    }
    return "unknown error code";
}

Decoded decode(const Frame &f) {
    if (f.extended) return {unknown(f), kNoNode};
    const uint32_t id = f.id;
    const uint32_t function = id & 0x780;
    const uint8_t node = static_cast<uint8_t>(id & 0x7F);
    if (id == 0x000) {
        if (f.rtr) return {unknown(f), kNoNode};
        const std::string text = nmt(f);
        return {text, f.len == 2 ? f.data[1] : kBroadcast};
    }
    if (id == 0x080 && !f.rtr) return {sync(f), kBroadcast};
    if (id == 0x100 && !f.rtr) return {timeStamp(f), kBroadcast};
    if (node == 0) return {unknown(f), kNoNode};
    if (function == 0x700) return {errorControl(node, f), node};
    // All other services of the connection set are data frames, except that a transmit PDO
    // may be asked for with a remote frame.
    switch (function) {
        case 0x080:
            if (!f.rtr) return {emcy(node, f), node};
            break;
        case 0x180:
        case 0x280:
        case 0x380:
        case 0x480:
            return {pdo(true, (function - 0x180) / 0x100 + 1, node, f), node};
        case 0x200:
        case 0x300:
        case 0x400:
        case 0x500:
            if (!f.rtr) return {pdo(false, (function - 0x200) / 0x100 + 1, node, f), node};
            break;
        case 0x580:
            if (!f.rtr) return {sdoResponse(node, f), node};
            break;
        case 0x600:
            if (!f.rtr) return {sdoRequest(node, f), node};
            break;
        default:
            break;
    }
    return {unknown(f), kNoNode};
}

bool concerns(const Decoded &decoded, int node) {
    return decoded.node == node || decoded.node == kBroadcast;
}

bool parseLogLine(const std::string &line, LogEntry &entry) {
    // "(SECONDS.FRACTION) INTERFACE FRAME", blanks between, nothing after but blanks
    size_t i = 0;
    if (line.empty() || line[i++] != '(') return false;
    int64_t seconds = 0;
    size_t digits = 0;
    while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) {
        if (++digits > 18) return false;
        seconds = seconds * 10 + (line[i++] - '0');
    }
    if (digits == 0 || i >= line.size() || line[i++] != '.') return false;
    uint32_t micros = 0;
    digits = 0;
    while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) {
        if (digits < 6) micros = micros * 10 + static_cast<uint32_t>(line[i] - '0');
        digits++;
        i++;
    }
    if (digits == 0) return false;
    for (; digits < 6; digits++) micros *= 10;
    if (i >= line.size() || line[i++] != ')') return false;

    auto blanks = [&]() {
        const size_t from = i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        return i > from;
    };
    auto word = [&]() {
        const size_t from = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               line[i] != '\n')
            i++;
        return line.substr(from, i - from);
    };
    if (!blanks()) return false;
    const std::string interface = word();
    if (interface.empty() || !blanks()) return false;
    const std::string frame = word();
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) i++;
    if (i != line.size() || frame.empty()) return false;
    // CAN FD records ("123##0...") are not classical frames.
    if (frame.find("##") != std::string::npos) return false;
    try {
        entry.frame = Frame::parse(frame);
    } catch (const std::invalid_argument &) {
        return false;
    }
    entry.seconds = seconds;
    entry.micros = micros;
    entry.interface = interface;
    return true;
}

}  // namespace comonitor
