// The timer driver on the real SIGRTMIN: its messages, the handler's installation and ticks
// that reach the stack's timers and cut blocking calls short.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "codrv_linux.h"
#include "device_init.h"

extern "C" {
#include "co_canopen.h"
}

namespace {

int fired = 0;
void onTimer(void *) {
    fired++;
}

TEST(TimerDriverTest, SetupPrintsSignalAndTimerAndTicksReachTheStack) {
    coCanOpenStackVarInit(&core::deviceInitVals());
    coTimerInit(CO_TIMER_INTERVAL);

    testing::internal::CaptureStdout();
    ASSERT_EQ(codrvTimerSetup(CO_TIMER_INTERVAL), RET_OK);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string first =
        "Establishing handler for signal " + std::to_string(SIGRTMIN) + "\ntimer ID is 0x";
    ASSERT_EQ(out.compare(0, first.size(), first), 0) << out;
    const std::string id = out.substr(first.size());
    EXPECT_GT(id.size(), 1u) << out;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), id.size() - 1) << out;
    EXPECT_EQ(id.back(), '\n');

    struct sigaction sa;
    ASSERT_EQ(sigaction(SIGRTMIN, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_sigaction, &timerInt);
    EXPECT_TRUE(sa.sa_flags & SA_SIGINFO);
    EXPECT_FALSE(sa.sa_flags & SA_RESTART);

    // Without automatic restart the tick ends a blocking call early.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), -1);
    EXPECT_EQ(errno, EINTR);
    close(fds[0]);
    close(fds[1]);

    // A 20 ms software timer runs out through ticks alone.
    fired = 0;
    CO_SW_TIMER_T timer{};
    ASSERT_EQ(coTimerStart(&timer, 20000, onTimer, nullptr, CO_TIMER_SINGLE_CEIL), RET_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (fired == 0 && std::chrono::steady_clock::now() < deadline) {
        pause();
        coCommTask();
    }
    EXPECT_EQ(fired, 1);
}

TEST(TimerDriverTest, ZeroIntervalIsRefusedInsteadOfNeverTicking) {
    EXPECT_EQ(codrvTimerSetup(0), RET_INVALID_PARAMETER);
}

}  // namespace
