#pragma once

// A child process of a benchmark or a test: started with fork and exec, ended
// with it (SIGTERM, then SIGKILL when it will not go) when it is dropped.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace chromule::measure {

class Process {
public:
    struct Options {
        bool captureOutput = false; // its standard output into a pipe, read through Output()
        bool silent = false;        // its standard input, output and error on /dev/null
        int keepFd = -1;            // a descriptor it inherits besides 0, 1 and 2
        std::string display = {};   // $DISPLAY for it, when not empty
        std::string home = {};      // $HOME for it, when not empty
        // More variables for it, NAME and value; each replaces one of the
        // same name it would inherit. display and home win over these.
        std::vector<std::pair<std::string, std::string>> environment = {};
    };

    Process() = default;
    // argv[0] is looked up on PATH unless it holds a slash. Throws when it
    // cannot fork; a failed exec ends the child with 127.
    static Process Start(const std::vector<std::string>& argv, const Options& options);
    static Process Start(const std::vector<std::string>& argv);
    ~Process() { Stop(); }
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    [[nodiscard]] bool IsRunning() const { return pid_ > 0; }
    [[nodiscard]] pid_t Pid() const { return pid_; }
    // Just before the fork.
    [[nodiscard]] std::chrono::steady_clock::time_point Started() const { return started_; }
    // The read end of its standard output, or -1.
    [[nodiscard]] int Output() const { return out_; }

    // All it writes until it closes its standard output.
    std::string ReadOutput();
    // One read of what its standard output holds now (call it when that is
    // readable, or it waits): each whole line goes to `line`, without its
    // newline, and the rest waits for the next read. False once the output
    // has ended.
    bool ReadLines(const std::function<void(const std::string& line)>& line);
    // Waits for it to end by itself; its waitpid status.
    int Wait();
    // Asked to end, then made to: one stuck in its start must not hang
    // whoever ends it.
    void Stop();
    // Ended at once, as a crash would end it.
    void Kill();
    void Signal(int signal) const;

private:
    void CloseOutput();

    pid_t pid_ = -1;
    int out_ = -1;
    std::string partial_; // of a line, from ReadLines
    std::chrono::steady_clock::time_point started_;
};

} // namespace chromule::measure
