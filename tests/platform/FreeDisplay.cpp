#include "FreeDisplay.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace chromule::test {
namespace {

// Far from the numbers that desktops and -displayfd servers start at.
constexpr int kFirst = 4000;
constexpr int kLast = 4999;

// A server may listen without a lock file (-nolock) or on the abstract
// socket only: asking is the one sure check.
bool Answers(const std::string& display)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return answers;
}

} // namespace

FreeDisplay::FreeDisplay()
{
    // Spread concurrent runs over the range so they seldom try the same numbers.
    const int start = static_cast<int>(getpid() % (kLast - kFirst + 1));
    for (int i = 0; i <= kLast - kFirst; ++i) {
        const int number = kFirst + (start + i) % (kLast - kFirst + 1);
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        // What an X server writes there, so a starting server sees a live
        // owner and moves on; O_EXCL loses to any server or test that was first.
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (fd < 0) {
            continue;
        }
        char pid[16];
        const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
        const bool written = write(fd, pid, length) == length;
        close(fd);
        const std::string display = ":" + std::to_string(number);
        struct stat socket {};
        const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
        if (!written || stat(socketPath.c_str(), &socket) == 0 || Answers(display)) {
            unlink(lock.c_str());
            continue;
        }
        display_ = display;
        lockFile_ = lock;
        return;
    }
}

FreeDisplay::~FreeDisplay()
{
    if (!lockFile_.empty()) {
        unlink(lockFile_.c_str());
    }
}

} // namespace chromule::test
