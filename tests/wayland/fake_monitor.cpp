// Monitors shared over the session's PipeWire by a process of their own
// (CastProducer), for a test that reads them and must tell its own memory
// from theirs. Each line on standard input, a count, replaces the monitors
// shared so far with that many new ones, each a node of its own as a
// desktop's new cast has, and is answered "nodes <id>..." once they have
// their nodes; each sends a frame every <interval> milliseconds. Ends when
// its standard input closes.
//   fake_monitor [interval]

#include "CastProducer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using chromule::test::wayland::CastProducer;

int main(int argc, char** argv)
{
    const int interval = argc > 1 ? std::atoi(argv[1]) : 40;
    std::vector<std::unique_ptr<CastProducer>> monitors;
    std::string line;
    while (std::getline(std::cin, line)) {
        monitors.clear();
        std::string nodes = "nodes";
        for (int i = std::atoi(line.c_str()); i > 0; --i) {
            auto& m = monitors.emplace_back(
                std::make_unique<CastProducer>(true, std::chrono::milliseconds(interval > 0 ? interval : 40)));
            QString error;
            if (!m->Start(error)) {
                std::fprintf(stderr, "fake_monitor: %s\n", qPrintable(error));
                return 1;
            }
            nodes += " " + std::to_string(m->Node());
        }
        std::cout << nodes << std::endl;
    }
    return 0;
}
