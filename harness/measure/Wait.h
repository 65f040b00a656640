#pragma once

// The two waits of the benchmarks and the tests: for something that will
// come (Eventually) and for something that must stay (Throughout), each
// looking again and again until a moment. Between two looks `idle` passes
// the time (sleeps, pumps an X connection, handles Qt's events) until at
// most the moment it is given.

#include <chrono>
#include <functional>

namespace chromule::measure {

using Clock = std::chrono::steady_clock;
using Idle = std::function<void(Clock::time_point until)>;

// Sleeps for `step`, or until the moment when that comes first.
Idle Sleeping(Clock::duration step);

// True once `done` holds; false when `until` has come first (after one last
// look).
bool Eventually(const std::function<bool()>& done, Clock::time_point until, const Idle& idle);
// True when `holds` held at every look until `until`; false at the first
// look at which it did not.
bool Throughout(const std::function<bool()>& holds, Clock::time_point until, const Idle& idle);
// Passes the time until `until` in `idle`'s steps.
void IdleUntil(Clock::time_point until, const Idle& idle);

} // namespace chromule::measure
