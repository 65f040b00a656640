#pragma once

// The harness's waits (harness/measure/Wait.h) in a Qt program's terms:
// Qt's events (a child's output, D-Bus, a socket) handled between looks.

#include <harness/measure/Wait.h>

#include <chrono>
#include <functional>

namespace chromule::test {

// Handles Qt's events, sleeping at most `step` in between.
measure::Idle HandlingEvents(std::chrono::milliseconds step);

// For `ms` from now, looking every `stepMs`.
bool EventuallyWithin(const std::function<bool()>& done, int ms, int stepMs = 20);
bool ThroughoutFor(const std::function<bool()>& holds, int ms, int stepMs = 20);

} // namespace chromule::test
