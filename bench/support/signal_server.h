// A corvane-signal a bench started on 127.0.0.1:0: the port it chose and the CA file its
// self-made certificate is checked against, read from its start-up lines.
#pragma once

#include <chrono>
#include <optional>
#include <regex>
#include <string>

#include "desktop_process.h"
#include "waiting.h"

namespace corvane::bench {

struct SignalServerAddress {
    unsigned short port;
    std::string ca_file;
};

// Waits up to 20 s for the server to say where it listens and where its CA is; nothing if it
// did not.
inline std::optional<SignalServerAddress> wait_for_signal_server(
    test::DesktopProcess& server, std::chrono::microseconds poll = std::chrono::milliseconds(1)) {
    const std::regex listening(".*listening on 127\\.0\\.0\\.1:([0-9]+) .*");
    const std::regex ca(".*CA certificate: (.*)");
    if (!wait_until([&] { return server.find(listening) && server.find(ca); }, std::chrono::seconds(20), poll))
        return std::nullopt;
    return SignalServerAddress{static_cast<unsigned short>(std::stoi((*server.find(listening))[1])),
                               (*server.find(ca))[1]};
}

}  // namespace corvane::bench
