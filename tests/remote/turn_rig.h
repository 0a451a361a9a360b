// coturn, corvane-signal handing out its credentials, and `corvane --headless`, for the
// TURN pairing test and harness. Run inside a network namespace of one's own: coturn
// listens on 127.0.0.1:3478.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "browser_peer.h"
#include "desktop_process.h"

namespace corvane::test {

struct TurnRig {
    // Nothing, with `failure` saying why, when a part did not come up.
    static std::unique_ptr<TurnRig> start(const std::string& signal_binary, const std::string& desktop_binary,
                                          std::string* failure);
    ~TurnRig();

    // Opens the share link in a new phone context (pointer speed 1); relay_only allows the
    // page's peer connections relay candidates only.
    bool open_page(BrowserPeer& page, bool relay_only) const;
    // The page's "connected" state event, with its time since the page's navigation.
    static std::optional<nlohmann::json> wait_connected(BrowserPeer& page, std::chrono::milliseconds limit);
    // Carries out a rig command and waits for its acknowledgement.
    static bool ack(BrowserPeer& page, const nlohmann::json& command, std::chrono::milliseconds limit);
    void dump_logs() const;

    std::filesystem::path dir;
    std::unique_ptr<DesktopProcess> turn;
    std::unique_ptr<DesktopProcess> server;
    std::unique_ptr<DesktopProcess> desktop;
    std::string share_link;
};

}  // namespace corvane::test
