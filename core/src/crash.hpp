// Crash points: numbered durable steps (renames, links, unlinks, folder
// changes, trash moves, writes of state and partial files, fsyncs, requests)
// where a crash test can stop the process or fail a write. In the product
// every step is an empty call; the crash tests link definitions that count
// the steps (tests/sync/crash/points.cpp) in their place.
//
// The steps of the process are counted from 1 in the order they run. The
// environment, read once at the first step, chooses what happens:
// KOVRA_CRASH_AT=n ends the process with `_exit(crash_exit_code)` at step n,
// before the step is done; KOVRA_FAIL_WRITE_AT=n makes step n fail with ENOSPC
// when it is a write step; KOVRA_CRASH_TRACE=file appends "n label" for each
// step to that file.
#pragma once

namespace kovra_ridez_core::crash {

inline constexpr int crash_exit_code = 86;

// Counts one step; ends the process here when it is the chosen one.
void point(const char* label);
// Counts one write step: ENOSPC when this write is to fail, else 0. The
// caller reports that error as if the write had failed with it.
int write_point(const char* label);
// Reads the environment again and counts from 1 again: for a child forked
// from a process that took steps already, before the child starts threads.
void restart();
// Whether the steps are counted in this program.
bool counted();

}  // namespace kovra_ridez_core::crash
