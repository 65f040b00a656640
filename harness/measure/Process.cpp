/*
 * Runs a child process and owns its pid and the read end of its output pipe. Start prepares the
 * arguments and environment, forks, and rearranges descriptors in the child before the exec. The
 * parent then reads with ReadOutput or ReadLines and ends the child with Wait, Stop or Kill. Each
 * of these three reaps the child, sets pid_ to -1 and closes the pipe, so calling another
 * afterwards does nothing more.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace chromule::measure {
namespace {

// How long Stop waits after SIGTERM before it turns to SIGKILL.
constexpr auto kGrace = std::chrono::seconds(3);

} // namespace

Process Process::Start(const std::vector<std::string>& argv, const Options& options)
{
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of other programs this process may start meanwhile.
    if (options.captureOutput && pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Built before the fork: the child of a threaded parent may only make
    // async-signal-safe calls until it execs (no allocation, no setenv), or
    // it can hang on a lock another thread held at the fork.
    std::vector<char*> args;
    // These pointers borrow the strings of `argv`, which outlive the exec in the child.
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // DISPLAY and HOME are appended after the caller's variables, so the rule that the last of a
    // name wins favours them.
    std::vector<std::pair<std::string, std::string>> given = options.environment;
    if (!options.display.empty()) {
        given.emplace_back("DISPLAY", options.display);
    }
    if (!options.home.empty()) {
        given.emplace_back("HOME", options.home);
    }
    const auto isSet = [&given](std::string_view name) {
        return std::any_of(given.begin(), given.end(), [name](const auto& v) { return v.first == name; });
    };
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // An inherited variable is kept when nothing in `given` has its name.
        if (!isSet(entry.substr(0, entry.find('=')))) {
            environment.emplace_back(entry);
        }
    }
    // The last of a name wins: one entry each, as getenv would see it.
    for (auto v = given.begin(); v != given.end(); ++v) {
        // With HOME=/a in the options' environment and `home` set to /b, the first entry is
        // dropped and HOME=/b remains.
        if (std::none_of(v + 1, given.end(), [&v](const auto& later) { return later.first == v->first; })) {
            environment.push_back(v->first + "=" + v->second);
        }
    }
    std::vector<char*> envp;
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    Process process;
    process.started_ = std::chrono::steady_clock::now();
    process.pid_ = fork();
    if (process.pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (process.pid_ == 0) {
        // Gone with its parent, even when the parent dies without unwinding.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (options.silent) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        // Comes after the silent redirection: with both options set, output goes to the pipe while
        // input and error stay on /dev/null. The copy made by dup2 does not inherit close-on-exec,
        // so it survives the exec.
        if (options.captureOutput) {
            dup2(fds[1], STDOUT_FILENO);
        }
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != options.keepFd) {
                close(fd);
            }
        }
        execvpe(args[0], args.data(), envp.data());
        // Reached when the exec fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    if (options.captureOutput) {
        // While the parent held a write end, its reads would never see the end of the output.
        close(fds[1]);
        process.out_ = fds[0];
    }
    return process;
}

Process Process::Start(const std::vector<std::string>& argv)
{
    return Start(argv, Options{});
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::exchange(other.out_, -1)),
      partial_(std::exchange(other.partial_, {})), started_(other.started_)
{
}

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        // Ends the child held so far, which would otherwise lose its owner.
        Stop();
        pid_ = std::exchange(other.pid_, -1);
        out_ = std::exchange(other.out_, -1);
        partial_ = std::exchange(other.partial_, {});
        started_ = other.started_;
    }
    return *this;
}

std::string Process::ReadOutput()
{
    std::string out;
    char buf[4096];
    for (ssize_t got; out_ >= 0 && (got = read(out_, buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

bool Process::ReadLines(const std::function<void(const std::string& line)>& line)
{
    char buf[4096];
    const ssize_t got = out_ >= 0 ? read(out_, buf, sizeof buf) : 0;
    if (got <= 0) {
        return false;
    }
    partial_.append(buf, static_cast<std::size_t>(got));
    // Reading "ab\ncd" hands on "ab" and keeps "cd" for the next call. Each line is erased before
    // the callback gets its copy.
    for (std::size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
        const std::string whole = partial_.substr(0, end);
        partial_.erase(0, end + 1);
        line(whole);
    }
    return true;
}

int Process::Wait()
{
    int status = 0;
    if (pid_ > 0) {
        // Does not drain the pipe: a child with more to write than the pipe holds blocks until
        // someone reads, so read its output first.
        waitpid(pid_, &status, 0);
        // Once reaped, the pid may be given to another process and must not be signalled again.
        pid_ = -1;
    }
    CloseOutput();
    return status;
}

void Process::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kGrace;
        // WNOHANG returns 0 while the child still runs, so this polls about once a millisecond
        // until the grace period ends.
        while (waitpid(pid_, nullptr, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline) {
                Kill();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pid_ = -1;
    }
    CloseOutput();
}

void Process::Kill()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    CloseOutput();
}

void Process::Signal(int signal) const
{
    if (pid_ > 0) {
        kill(pid_, signal);
    }
}

void Process::CloseOutput()
{
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

} // namespace chromule::measure
