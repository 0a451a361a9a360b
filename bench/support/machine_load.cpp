/*
 * Takes machine load from /proc as text averages and as running CPU counters; two counter
 * readings, the earlier first, become a percentage in busy_percent.
 */
#include "machine_load.h"

#include <algorithm>
#include <fstream>

namespace corvane::bench {

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

CpuTimes cpu_times() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    // user nice system idle iowait irq softirq steal
    unsigned long long v[8] = {};
    // The guest columns after these eight are left unread: user and nice already include them, so
    // they would count twice.
    stat >> cpu >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7];
    CpuTimes t;
    for (auto x : v) t.total += x;
    t.busy = t.total - v[3] - v[4];
    return t;
}

double busy_percent(const CpuTimes& before, const CpuTimes& after) {
    // With busy up 150 and total up 200 this gives 75; two readings within one tick divide by 1,
    // not 0.
    return 100.0 * static_cast<double>(after.busy - before.busy) /
           static_cast<double>(std::max(1ULL, after.total - before.total));
}

}  // namespace corvane::bench
