#pragma once

// What a process costs, read from /proc: the CPU time of all its threads and
// its resident memory; and the X server's process, whose CPU counts too.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>

namespace chromule::measure {

// The CPU time of a whole process (all its threads), in seconds: the
// scheduler's own runtime of each (/proc/PID/task/*/schedstat), exact where
// the clock tick's sampling of user and system time is not.
double CpuSeconds(pid_t pid);
// The same with the threads that have ended since it started, which
// CpuSeconds loses, at the clock tick's resolution (10 ms): for a process
// whose threads come and go (a compositor's pools).
double CpuSecondsWithEnded(pid_t pid);
// The CPU time of each thread of a process, in seconds, by the thread's
// name (its comm; threads of one name summed).
std::map<std::string, double> CpuSecondsByThread(pid_t pid);
// How many times the scheduler has run the thread of `pid` named `name`
// (its comm), each a wake-up; NaN when it has none of that name.
double ThreadRuns(pid_t pid, const std::string& name);
// Resident memory in KiB.
long ResidentKiB(pid_t pid);
// Resident memory in KiB by kind: the process's own, pages of files (shared
// libraries, shared with every process that maps them) and shared memory
// (buffers that another process fills).
struct ResidentByKind {
    long anonymous = 0;
    long files = 0;
    long shared = 0;
};
ResidentByKind ResidentByKindKiB(pid_t pid);
// The X server's process, from $XVFB_PID (scripts/with-xvfb.sh sets it); -1
// when unset.
pid_t XServerPid();

// The CPU a process takes over a stretch of wall time, in % of one core.
class CpuUse {
public:
    explicit CpuUse(pid_t pid, double (*seconds)(pid_t) = CpuSeconds);
    // Since construction.
    [[nodiscard]] double Percent() const;

private:
    pid_t pid_;
    double (*seconds_)(pid_t);
    double cpu0_;
    std::chrono::steady_clock::time_point t0_;
};

} // namespace chromule::measure
