// corvane: lets a phone's browser be this computer's mouse and keyboard.
#include <CLI/CLI.hpp>

#include <csignal>
#include <fstream>
#include <iostream>

#include "main/replay.h"
#include "main_process/datachannel/peer_slots.h"
#include "main/x_display.h"

// Exits with 0 after a replay, 1 when the display or the file cannot be opened, and 2 when no
// replay was asked for.
int main(int argc, char** argv) {
    // Writing to a pipe or socket whose reader has gone then fails with an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app{"corvane: use a phone as the mouse and keyboard of this computer"};
    std::string replay_file;
    app.add_option("--replay", replay_file,
                   "Read data-channel messages from FILE (- for standard input), one per line, "
                   "and turn them into real input on this desktop");
    bool ice_loopback = false;
    app.add_flag("--ice-loopback", ice_loopback,
                 "Also offer 127.0.0.1 as a local ICE address (for a browser on this same machine, and tests)");
    app.set_version_flag("--version", std::string(CORVANE_VERSION));
    // Returns from main by itself on --help, --version or a bad option, so nothing below runs in
    // those cases.
    CLI11_PARSE(app, argc, argv);
    corvane::datachannel::set_peer_options(corvane::webrtc::Options{.ice_loopback = ice_loopback});

    if (replay_file.empty()) {
        std::cerr << "corvane: nothing to do yet; try --replay FILE (see --help)\n";
        return 2;
    }
    // Input is posted on the X display: say so plainly when there is none, rather than
    // dropping every event.
    if (!corvane::app::x_display_available()) {
        std::cerr << "corvane: cannot open the X display (is DISPLAY set?)\n";
        return 1;
    }
    // A lone dash always means standard input; a file of that name has to be given as ./- instead.
    if (replay_file == "-") {
        corvane::app::replay_messages(std::cin, std::cout);
        return 0;
    }
    std::ifstream in(replay_file);
    if (!in) {
        std::cerr << "corvane: cannot open " << replay_file << "\n";
        return 1;
    }
    corvane::app::replay_messages(in, std::cout);
    return 0;
}
