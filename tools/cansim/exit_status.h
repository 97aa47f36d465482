// Exit statuses that every tool (cansim, comaster, comonitor) shares; each tool adds its own
// failures below 64 (README.md, "Exit statuses").
#pragma once

namespace cansim::exitstatus {

constexpr int kOk = 0;
// A bad option, argument or value; nothing was done.
constexpr int kUsage = 64;
// Stopped by a signal: 128 + its number (130 for Ctrl-C, 143 for SIGTERM), as the shell shows
// for a program the signal ended.
constexpr int kSignalBase = 128;

}  // namespace cansim::exitstatus
