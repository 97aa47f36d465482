// cansim's control commands take numbers "decimal or 0x-hex" (tools/cansim/README.md). The
// number parser must not read a leading zero as octal: "010" is ten, and "08" is eight, not
// an error. The status command shows the value the bus took: it sends the node a status
// record with exactly those flags.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client.h"

namespace {

TEST(CansimControlNumbers, DecimalOrHexEvenWithLeadingZero) {
    cansim::BusProcess bus;
    ASSERT_TRUE(bus.start(CANSIM_PATH, {"--no-pacing"}));
    cansim::Client node;
    ASSERT_EQ(node.connect(bus.socketPath()), 0);
    cansim::Control control;
    ASSERT_EQ(control.connect(bus.socketPath()), 0);

    const struct {
        const char *text;
        uint32_t flags;
    } cases[] = {{"10", 10}, {"0x10", 0x10}, {"0X1f", 0x1F}, {"010", 10}, {"08", 8}, {"0", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string reply =
            control.command("status " + std::to_string(node.id()) + " " + c.text);
        if (reply.rfind("ok", 0) != 0) {
            ADD_FAILURE() << "the bus answered: " << reply;
            continue;
        }
        cansim::Record r;
        ASSERT_TRUE(node.receive(r, 2000));
        EXPECT_TRUE(r.status);
        EXPECT_EQ(r.flags, c.flags);
    }
}

}  // namespace
