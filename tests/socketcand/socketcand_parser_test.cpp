// The socketcand parser on its own: splitting a client's stream, good and bad messages, and
// the text of the bus's messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "socketcand.h"

namespace {

namespace sc = cansim::socketcand;

sc::CanFrame frame(uint32_t id, bool extended, bool rtr, uint8_t len,
                   std::vector<uint8_t> data = {}) {
    sc::CanFrame f;
    f.id = id;
    f.extended = extended;
    f.rtr = rtr;
    f.len = len;
    for (size_t i = 0; i < data.size(); i++) f.data[i] = data[i];
    return f;
}

std::string describe(const sc::CanFrame &f) {
    std::string s = std::to_string(f.id) + (f.extended ? "x" : "") + (f.rtr ? " R" : " D") +
                    std::to_string(f.len) + ":";
    for (unsigned i = 0; i < f.len && !f.rtr; i++) s += " " + std::to_string(f.data[i]);
    return s;
}

struct SendCase {
    const char *text;
    sc::CanFrame want;
};

TEST(SocketcandParse, SendMessagesGiveTheirFrame) {
    const SendCase table[] = {
        {"< send 123 0 >", frame(0x123, false, false, 0)},
        {"< send 123 3 11 aa 3 >", frame(0x123, false, false, 3, {0x11, 0xAA, 0x03})},
        {"< send 7FF 8 1 2 3 4 5 6 7 FF >",
         frame(0x7FF, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 0xFF})},
        {"< send 1AAAAAAA 2 1 F1 >", frame(0x1AAAAAAA, true, false, 2, {0x01, 0xF1})},
        // more than 3 digits: 29-bit, whatever the value
        {"< send 0123 0 >", frame(0x123, true, false, 0)},
        {"< send 00000000 1 0 >", frame(0, true, false, 1, {0})},
        {"< send 1FFFFFFF 0 >", frame(0x1FFFFFFF, true, false, 0)},
        // python-can: lower-case hex, unpadded bytes, two blanks when there is no data
        {"< send 18FF1234 1 a >", frame(0x18FF1234, true, false, 1, {0x0A})},
        {"< send 123 0  >", frame(0x123, false, false, 0)},
        // python-can's remote frame: a length, no data bytes
        {"< send 321 2  >", frame(0x321, false, true, 2)},
        {"< sendrtr 321 2 >", frame(0x321, false, true, 2)},
        {"< sendrtr 1AAAAAAA 0 >", frame(0x1AAAAAAA, true, true, 0)},
        {"< sendrtr 7 08 >", frame(0x7, false, true, 8)},
        // blanks are free, inside and at the edges
        {"<send 1 1 0>", frame(0x1, false, false, 1, {0})},
        {"<\tsend  100\t1   ff  >", frame(0x100, false, false, 1, {0xFF})},
    };
    for (const SendCase &c : table) {
        const sc::Request r = sc::parseMessage(c.text);
        ASSERT_EQ(r.command, sc::Command::Send) << c.text << ": " << r.error;
        EXPECT_EQ(describe(r.frame), describe(c.want)) << c.text;
        EXPECT_TRUE(r.frame == c.want) << c.text;
    }
}

TEST(SocketcandParse, SessionCommands) {
    sc::Request r = sc::parseMessage("< open vcan0 >");
    EXPECT_EQ(r.command, sc::Command::Open);
    EXPECT_EQ(r.bus, "vcan0");
    r = sc::parseMessage("<open can-bus_16chars!>");  // any name of up to 16 characters
    EXPECT_EQ(r.command, sc::Command::Open);
    EXPECT_EQ(r.bus, "can-bus_16chars!");
    EXPECT_EQ(sc::parseMessage("< rawmode >").command, sc::Command::RawMode);
    EXPECT_EQ(sc::parseMessage("< bcmmode >").command, sc::Command::BcmMode);
    EXPECT_EQ(sc::parseMessage("<echo>").command, sc::Command::Echo);
}

struct BadCase {
    std::string text;
    const char *reason;  // part of the error text
};

TEST(SocketcandParse, BadMessagesGiveAReason) {
    const BadCase table[] = {
        {"< >", "empty"},
        {"<>", "empty"},
        {"< frobnicate >", "unknown command frobnicate"},
        {"< SEND 123 0 >", "unknown command"},
        {"< subscribe 0 0 123 >", "not supported: subscribe"},
        {"< add 1 0 123 0 >", "not supported"},
        {"< open >", "usage: open"},
        {"< open a b >", "usage: open"},
        {"< open vcan0123456789abc >", "too long"},
        {"< rawmode now >", "no arguments"},
        {"< send >", "usage: send"},
        {"< send 123 >", "usage: send"},
        {"< send 12G 1 00 >", "bad identifier"},
        {"< send 123456789 0 >", "bad identifier"},
        {"< send -12 0 >", "bad identifier"},
        {"< send 800 0 >", "out of range"},
        {"< send 20000000 0 >", "out of range"},
        {"< send 123 9 1 2 3 4 5 6 7 8 9 >", "bad length"},
        {"< send 123 x >", "bad length"},
        {"< send 123 100 >", "bad length"},
        {"< send 123 2 1 >", "length 2 but 1 data bytes"},
        {"< send 123 1 1 2 >", "length 1 but 2 data bytes"},
        {"< send 123 0 00 >", "length 0 but 1 data bytes"},
        {"< send 123 1 100 >", "bad data byte"},
        {"< send 123 1 G >", "bad data byte"},
        {"< sendrtr 123 >", "usage: sendrtr"},
        {"< sendrtr 123 1 00 >", "usage: sendrtr"},
        {"< sendrtr 123 9 >", "bad length"},
        {std::string("< send 123 1 \x01 >"), "bad character"},
        {std::string("< send 123 1 \xff >"), "bad character"},
        {std::string("< echo \0 >", 10), "bad character"},
        {"< send < 1 >", "bad character"},
        {"send 123 0", "malformed"},
        {"< send 123 0", "malformed"},
        {"<", "malformed"},
        {"", "malformed"},
        {"<" + std::string(255, ' ') + ">", "malformed"},  // 257 bytes
    };
    for (const BadCase &c : table) {
        const sc::Request r = sc::parseMessage(c.text);
        EXPECT_EQ(r.command, sc::Command::Invalid) << c.text;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.text << " -> " << r.error;
        EXPECT_EQ(r.error.find_first_of("<>"), std::string::npos) << r.error;
    }
}

TEST(SocketcandParse, ErrorTextsNeverBreakTheMessage) {
    // A client's word is quoted, cut short and tamed.
    const sc::Request r = sc::parseMessage("< x>y\x7fzzzzzzzzzzzzzzzzzzzzzzzzz >");
    EXPECT_EQ(r.command, sc::Command::Invalid);
    const sc::Request q = sc::parseMessage("< a$b%c&ddddddddddddddddddddddddddd >");
    EXPECT_EQ(q.error, "unknown command a?b?c?dddddddddd");
    EXPECT_EQ(sc::errorMessage("bad <thing>\n"), "< error bad ?thing?? >");
}

struct SplitCase {
    std::string stream;
    sc::Piece piece;
    size_t length;
};

TEST(SocketcandSplit, FirstPieceOfTheStream) {
    const std::string full = "< send 123 0 >";
    const SplitCase table[] = {
        {"", sc::Piece::Incomplete, 0},
        {"<", sc::Piece::Incomplete, 0},
        {"< send 123", sc::Piece::Incomplete, 0},
        {full, sc::Piece::Message, full.size()},
        {full + "< echo >", sc::Piece::Message, full.size()},
        {"<>", sc::Piece::Message, 2},
        {"  \t\r\n< echo >", sc::Piece::Blanks, 5},
        {" ", sc::Piece::Blanks, 1},
        {"junk< echo >", sc::Piece::Junk, 4},
        {"junk", sc::Piece::Junk, 4},
        {"> < echo >", sc::Piece::Junk, 2},
        {"< sen< echo >", sc::Piece::Junk, 5},  // a message cut short by the next one
        {"<" + std::string(254, 'a') + ">", sc::Piece::Message, 256},
        {"<" + std::string(254, 'a'), sc::Piece::Incomplete, 0},
        {"<" + std::string(255, 'a'), sc::Piece::TooLong, 256},
        {"<" + std::string(255, 'a') + ">", sc::Piece::TooLong, 256},
        {"<" + std::string(5000, 'a'), sc::Piece::TooLong, 256},
    };
    for (const SplitCase &c : table) {
        const sc::Split s = sc::split(c.stream);
        EXPECT_EQ(static_cast<int>(s.piece), static_cast<int>(c.piece)) << c.stream.substr(0, 40);
        EXPECT_EQ(s.length, c.length) << c.stream.substr(0, 40);
    }
}

// A stream cut anywhere gives the same requests once all of it has arrived.
TEST(SocketcandSplit, StreamCutAnywhereGivesTheSameRequests) {
    const std::string stream =
        "< open vcan0 >< rawmode >\n< send 123 2 11 22 >  junk<send 1AAAAAAA 0>< sendrtr 7 1 >";
    auto requests = [](const std::vector<std::string> &chunks) {
        std::vector<std::string> out;
        std::string pending;
        for (const std::string &chunk : chunks) {
            pending += chunk;
            std::string_view rest = pending;
            for (;;) {
                const sc::Split s = sc::split(rest);
                if (s.piece == sc::Piece::Incomplete) break;
                if (s.piece == sc::Piece::Junk) out.push_back("junk");
                if (s.piece == sc::Piece::Message) {
                    const sc::Request r = sc::parseMessage(rest.substr(0, s.length));
                    out.push_back(std::to_string(static_cast<int>(r.command)) + " " + r.bus +
                                  describe(r.frame) + r.error);
                }
                rest.remove_prefix(s.length);
            }
            pending = std::string(rest);
        }
        return out;
    };
    const std::vector<std::string> whole = requests({stream});
    ASSERT_EQ(whole.size(), 6u);
    for (size_t cut = 1; cut < stream.size(); cut++) {
        // Junk is reported per piece, so a cut inside "junk" splits it in two: ignore repeats.
        std::vector<std::string> got = requests({stream.substr(0, cut), stream.substr(cut)});
        got.erase(std::unique(got.begin(), got.end()), got.end());
        EXPECT_EQ(got, whole) << "cut at " << cut;
    }
}

TEST(SocketcandFormat, FrameMessages) {
    struct Case {
        sc::CanFrame f;
        const char *want;
    };
    const Case table[] = {
        {frame(0x123, false, false, 3, {0x11, 0xAA, 0x33}), "< frame 123 23.424242 11AA33 >"},
        {frame(0x7FF, false, false, 0), "< frame 7FF 23.424242  >"},
        {frame(0x1, false, false, 8, {0, 1, 2, 3, 4, 5, 6, 0xFF}),
         "< frame 001 23.424242 00010203040506FF >"},
        {frame(0x1AAAAAAA, true, false, 1, {0x0F}), "< frame 1AAAAAAA 23.424242 0F >"},
        {frame(0x5, true, false, 0), "< frame 00000005 23.424242  >"},
        {frame(0x321, false, true, 2), "< rtr 321 23.424242 2 >"},
        {frame(0x12345678, true, true, 0), "< rtr 12345678 23.424242 0 >"},
    };
    for (const Case &c : table) EXPECT_EQ(sc::frameMessage(c.f, 23, 424242), c.want);
    EXPECT_EQ(sc::frameMessage(frame(0x10, false, false, 0), 1797610130, 5),
              "< frame 010 1797610130.000005  >");
}

// What the bus sends, read back by the parser's own rules, gives the frame again.
TEST(SocketcandFormat, FrameMessageCarriesTheFrame) {
    const sc::CanFrame table[] = {frame(0x123, false, false, 2, {0xDE, 0xAD}),
                                  frame(0x1FFFFFFF, true, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}),
                                  frame(0x700, false, false, 0)};
    for (const sc::CanFrame &f : table) {
        const std::string text = sc::frameMessage(f, 1, 2);
        ASSERT_EQ(sc::split(text).piece, sc::Piece::Message);
        // "< frame ID T HEX >" -> "< send ID LEN B B .. >"
        const std::string id = text.substr(8, text.find(' ', 8) - 8);
        std::string send = "< send " + id + " " + std::to_string(f.len);
        const size_t hex = text.find(' ', 8 + id.size() + 1) + 1;
        for (unsigned i = 0; i < f.len; i++) send += " " + text.substr(hex + 2 * i, 2);
        const sc::Request r = sc::parseMessage(send + " >");
        ASSERT_EQ(r.command, sc::Command::Send) << send << r.error;
        EXPECT_TRUE(r.frame == f) << text;
    }
}

}  // namespace
