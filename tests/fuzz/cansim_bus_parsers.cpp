// Compiles cansim's program file into the fuzz target to reach its file-local parsers; its
// main is renamed so that libFuzzer's main is the program's. To be replaced by the parsers'
// own header once cansim exposes them.
#define main cansim_program_main
#include "cansim.cpp"
#undef main

#include "cansim_bus_parsers.h"

namespace fuzzcansim {

namespace {
Frame toBus(const BusFrame &f) {
    Frame b;
    b.id = f.id;
    b.extended = f.extended;
    b.rtr = f.rtr;
    b.len = f.len;
    std::memcpy(b.data, f.data, sizeof b.data);
    return b;
}
}  // namespace

bool busParseFrame(const std::string &text, BusFrame &out) {
    const std::optional<Frame> f = parseFrame(text);
    if (!f) return false;
    out.id = f->id;
    out.extended = f->extended;
    out.rtr = f->rtr;
    out.len = f->len;
    std::memcpy(out.data, f->data, sizeof out.data);
    return true;
}

std::string busFormatFrame(const BusFrame &f) {
    return formatFrame(toBus(f));
}

bool busParseNumber(const std::string &text, long &out) {
    return parseNumber(text, out);
}

bool busParseHex(const std::string &text, std::vector<uint8_t> &out) {
    return parseHex(text, out);
}

unsigned busFrameBits(const BusFrame &f) {
    return frameBits(toBus(f));
}

uint32_t busArbitrationKey(const BusFrame &f) {
    return arbitrationKey(toBus(f));
}

}  // namespace fuzzcansim
