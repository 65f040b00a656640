/*
 * Polls a condition until a deadline, passing the time between looks through the caller's `idle`.
 */
#include "Wait.h"

#include <algorithm>
#include <thread>

namespace chromule::measure {

Idle Sleeping(Clock::duration step)
{
    return [step](Clock::time_point until) {
        // Past the deadline the difference is negative and the sleep returns at once.
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), step));
    };
}

bool Eventually(const std::function<bool()>& done, Clock::time_point until, const Idle& idle)
{
    for (;;) {
        // Looking before checking the clock guarantees one look, even when `until` has already
        // passed.
        if (done()) {
            return true;
        }
        if (Clock::now() >= until) {
            return false;
        }
        idle(until);
    }
}

bool Throughout(const std::function<bool()>& holds, Clock::time_point until, const Idle& idle)
{
    return !Eventually([&holds] { return !holds(); }, until, idle);
}

void IdleUntil(Clock::time_point until, const Idle& idle)
{
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        idle(until);
    }
}

} // namespace chromule::measure
