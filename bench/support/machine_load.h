// How busy the machine is around a measurement: every bench prints it beside its figures,
// since two shared cores make a figure worth little without the load it was taken under.
#pragma once

#include <string>

namespace corvane::bench {

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them ("0.52 0.61 0.70").
std::string load_average();

// System-wide CPU time so far, in clock ticks: all of it, and all but idle and I/O wait.
struct CpuTimes {
    unsigned long long busy = 0, total = 0;
};
CpuTimes cpu_times();

// The share of all cores' time spent busy between two readings, in percent.
double busy_percent(const CpuTimes& before, const CpuTimes& after);

}  // namespace corvane::bench
