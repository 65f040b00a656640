/*
 * Supplies the harness's deadline-based waits with an idle step that runs Qt's event loop, so a
 * condition that depends on signals can change between looks.
 */
#include "Waits.h"

#include <QCoreApplication>

#include <algorithm>
#include <thread>

namespace chromule::test {

measure::Idle HandlingEvents(std::chrono::milliseconds step)
{
    return [step](measure::Clock::time_point until) {
        QCoreApplication::processEvents();
        // Never sleeps past the deadline: with 5 ms left and a step of 20 it sleeps 5. Once the
        // deadline is behind, the difference is negative and sleep_for returns at once.
        std::this_thread::sleep_for(std::min<measure::Clock::duration>(until - measure::Clock::now(), step));
        QCoreApplication::processEvents();
    };
}

bool EventuallyWithin(const std::function<bool()>& done, int ms, int stepMs)
{
    return measure::Eventually(done, measure::Clock::now() + std::chrono::milliseconds(ms),
                               HandlingEvents(std::chrono::milliseconds(stepMs)));
}

bool ThroughoutFor(const std::function<bool()>& holds, int ms, int stepMs)
{
    return measure::Throughout(holds, measure::Clock::now() + std::chrono::milliseconds(ms),
                               HandlingEvents(std::chrono::milliseconds(stepMs)));
}

} // namespace chromule::test
