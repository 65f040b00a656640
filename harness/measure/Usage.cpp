/*
 * Turns the kernel's per-process text under /proc into CPU seconds, run counts and KiB. Nothing is
 * cached: a call opens the entries afresh, so a figure over a stretch of time is the difference of
 * two calls, which CpuUse takes with whichever CPU counter it was given. A process that has gone
 * makes the two whole-process CPU counters and ResidentKiB throw, while the lookups by thread name
 * or memory kind return an empty map, NaN or zeros.
 */
#include "Usage.h"

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace chromule::measure {

namespace {

// Calls `each` with the folder of every thread of `pid` (/proc/PID/task/TID);
// false when the process is gone.
bool ForEachThread(pid_t pid, const std::function<void(const std::string&)>& each)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* e = readdir(dir)) {
        // Skips "." and ".."; the other entries are named by thread id.
        if (e->d_name[0] != '.') {
            each(tasks + "/" + e->d_name);
        }
    }
    closedir(dir);
    return true;
}

} // namespace

// The scheduler's own runtime per thread (schedstat, in nanoseconds): utime
// and stime in /proc/PID/stat are sampled at the clock tick, and a process
// that runs 100 us every 25 ms is exactly what such sampling gets wrong.
double CpuSeconds(pid_t pid)
{
    long double ns = 0;
    const bool there = ForEachThread(pid, [&](const std::string& thread) {
        std::ifstream in(thread + "/schedstat");
        long double runtime = 0;
        // A thread that ends between the listing and this read adds nothing, and the sum goes on.
        if (in >> runtime) {
            ns += runtime;
        }
    });
    if (!there) {
        throw std::runtime_error("process " + std::to_string(pid) + " is gone");
    }
    return static_cast<double>(ns / 1e9L);
}

std::map<std::string, double> CpuSecondsByThread(pid_t pid)
{
    std::map<std::string, double> seconds;
    ForEachThread(pid, [&](const std::string& thread) {
        std::ifstream comm(thread + "/comm");
        std::ifstream stat(thread + "/schedstat");
        std::string name;
        double runtime = 0;
        if (std::getline(comm, name) && stat >> runtime) {
            seconds[name] += runtime / 1e9;
        }
    });
    return seconds;
}

double ThreadRuns(pid_t pid, const std::string& name)
{
    double runs = NAN;
    ForEachThread(pid, [&](const std::string& thread) {
        std::ifstream comm(thread + "/comm");
        std::string named;
        // The NaN test makes the first match win: once runs holds a count, later threads of the
        // same name are passed over.
        if (std::isnan(runs) && std::getline(comm, named) && named == name) {
            // Runtime, time waited, times run.
            std::ifstream stat(thread + "/schedstat");
            double run = 0;
            double waited = 0;
            stat >> run >> waited >> runs;
        }
    });
    return runs;
}

double CpuSecondsWithEnded(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    // The last ')' is sought because the name, itself in parentheses, may hold spaces and
    // parentheses.
    if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos) {
        throw std::runtime_error("process " + std::to_string(pid) + " is gone");
    }
    // After the name: state is field 3, utime and stime are 14 and 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    // Eleven reads drop fields 3 to 13, leaving the stream at utime.
    for (int field = 3; field < 14; ++field) {
        fields >> skip;
    }
    double user = 0;
    double system = 0;
    fields >> user >> system;
    // Ticks to seconds: at 100 ticks a second, 150 user and 100 system ticks give 2.5.
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

ResidentByKind ResidentByKindKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    ResidentByKind kinds;
    for (std::string key; status >> key;) {
        long* kind = key == "RssAnon:"    ? &kinds.anonymous
                     : key == "RssFile:"  ? &kinds.files
                     : key == "RssShmem:" ? &kinds.shared
                                          : nullptr;
        if (kind != nullptr) {
            status >> *kind;
        }
        // Drops the unit or an unwanted value, so that the next read starts at a key.
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return kinds;
}

long ResidentKiB(pid_t pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0;
    long resident = 0;
    if (!(statm >> size >> resident)) {
        throw std::runtime_error("no resident memory for process " + std::to_string(pid));
    }
    // statm counts pages: with 4096-byte pages, 2560 of them are 2560 * 4 = 10240 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

pid_t XServerPid()
{
    const char* pid = std::getenv("XVFB_PID");
    return pid != nullptr ? static_cast<pid_t>(std::atoi(pid)) : -1;
}

CpuUse::CpuUse(pid_t pid, double (*seconds)(pid_t))
    : pid_(pid), seconds_(seconds), cpu0_(seconds(pid)), t0_(std::chrono::steady_clock::now())
{
}

double CpuUse::Percent() const
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    // 0.5 s of CPU over 2 s of wall time gives 25; several busy threads can exceed 100. The start
    // values stay put, so a later call covers the longer stretch.
    return 100 * (seconds_(pid_) - cpu0_) / seconds;
}

} // namespace chromule::measure
