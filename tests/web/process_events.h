// Waiting on the main thread for what the web worker hands back, for the window tests.
#pragma once

#include "tests/support/processes.h"

#include <QCoreApplication>

#include <functional>

namespace tamovox::testing {

// Runs the main thread's events until ready holds: the web worker's answers arrive that way.
inline bool processEventsUntil(const std::function<bool()>& ready, int timeoutMs = 15000)
{
    return waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return ready();
        },
        timeoutMs, 5);
}

}  // namespace tamovox::testing
