// A program a bench starts and measures from outside: its output goes to a log file the bench
// reads for the lines it waits on, and /proc gives its memory and CPU time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::bench {

class ChildProcess {
public:
    // Starts argv[0] (a path) with its standard output and error written to log_file.
    ChildProcess(const std::vector<std::string>& argv, std::string log_file);
    // Ends the program with SIGTERM and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Whether a line of the log holds text within the limit.
    bool wait_for_line(const std::string& text, std::chrono::seconds limit) const;
    // A size field of /proc/PID/status ("VmRSS", "VmHWM") in KiB, or -1 if it cannot be read.
    long status_kib(const std::string& field) const;
    // CPU time used so far (user and system, or system alone), in seconds.
    double cpu_seconds(bool kernel_only = false) const;

    pid_t pid() const { return pid_; }
    const std::string& log() const { return log_; }

private:
    pid_t pid_ = -1;
    std::string log_;
};

}  // namespace corvane::bench
