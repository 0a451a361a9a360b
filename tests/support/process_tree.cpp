/*
 * Maps parents to children in one pass over /proc and walks that map from the root; signalling
 * repeats the walk until a pass finds nobody new.
 */
#include "process_tree.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace corvane::test {

std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name may itself contain spaces or ')', so fields are read after the last
        // one: "12 (a) b) S 7" gives state S and parent 7.
        const auto name_end = line.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream rest(line.substr(name_end + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        children[parent].push_back(std::stoi(name));
    }
    std::vector<pid_t> tree{root};
    // The list grows while it is walked, so an index is used where an iterator could be
    // invalidated. Parents come before their children.
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const pid_t child : children[tree[i]]) tree.push_back(child);
    return tree;
}

void signal_tree(pid_t browser, int signal) {
    std::set<pid_t> done;
    for (bool found = true; found;) {
        found = false;
        for (const pid_t pid : process_tree(browser)) {
            if (!done.insert(pid).second) continue;
            found = true;
            ::kill(pid, signal);
        }
    }
}

}  // namespace corvane::test
