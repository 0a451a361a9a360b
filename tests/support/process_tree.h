// The processes under one process, from /proc: for stopping or continuing a browser with
// every helper it started.
#pragma once

#include <sys/types.h>

#include <vector>

namespace corvane::test {

// Every process under `root`, root included, read from /proc.
std::vector<pid_t> process_tree(pid_t root);

// Sends the signal to the browser and every process under it. The browser first, so that it
// starts no new one meanwhile; then the tree again until no process is new.
void signal_tree(pid_t browser, int signal);

}  // namespace corvane::test
