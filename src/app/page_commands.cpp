#include "app/page_commands.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "log/log.h"
#include "runtime/slot.h"
#include "app/worker.h"
#include "status/connection_status.h"
#include "app/pairing_id.h"
#include "app/share_link.h"
#include "app/share_qr.h"

namespace corvane::app {

namespace {

std::atomic<KeptLink*> kept_link{nullptr};

runtime::Slot<std::string>& TRUST_PAGE() {
    static runtime::Slot<std::string> slot;
    return slot;
}

// A link's QR code as the page shows it; nothing when the link is too long for one.
std::optional<std::string> link_qr_svg(const std::string& link) {
    const auto code = encode_qr(link);
    if (!code) return std::nullopt;
    return qr_svg(*code);
}

// The trust page's QR code; nothing when there is no trust page or it is too long for one.
std::optional<std::string> trust_qr_svg(const std::string& page) {
    if (page.empty()) return std::nullopt;
    return link_qr_svg(page);
}

}  // namespace

std::string page_settings_json(std::string_view share_site, const std::string& trust_page) {
    const std::string link = share_link(share_site, random_id());
    return nlohmann::json{{"trustPage", trust_page},
                          {"shareLink", link},
                          {"shareQrSvg", link_qr_svg(link).value_or("")},
                          {"trustQrSvg", trust_qr_svg(trust_page).value_or("")}}
        .dump();
}

void log_share_link(std::string_view share_site) {
    log::line("share link: {}", share_link(share_site, random_id()));
}

void set_kept_link(KeptLink* kept) { kept_link = kept; }

void set_trust_page(std::string url) { TRUST_PAGE().set(std::move(url)); }

CommandResult handle_command(std::string_view name, std::string_view share_site, Worker& worker) {
    KeptLink* const kept = kept_link;
    if (name == "get_keep_link") return {true, kept && kept->kept() ? "true" : "false"};
    if (name == "keep_link") {
        const std::string problem = kept ? kept->keep(random_id()) : "no state folder";
        if (!problem.empty()) {
            log::line("keep-link: the link cannot be kept: {}", problem);
            return {false, "The link cannot be kept: " + problem};
        }
        log::line("keep-link: this link stays when corvane restarts (kept in {})", kept->file().string());
        return {true, "true"};
    }
    if (name == "forget_link") {
        if (kept) kept->forget();
        log::line("keep-link: the next start makes a new link");
        return {true, "false"};
    }
    if (name == "get_random_id") return {true, nlohmann::json(random_id()).dump()};
    if (name == "get_share_link") return {true, nlohmann::json(share_link(share_site, random_id())).dump()};
    if (name == "change_random_id") {
        // The id's lock is held only for the store: the new worker takes it to copy the id.
        replace_random_id(generate_random_id());
        if (kept && kept->kept()) {
            if (const std::string problem = kept->keep(random_id()); !problem.empty())
                log::line("keep-link: the new link cannot be kept: {}", problem);
        }
        log_share_link(share_site);
        worker.restart();
        return {true, "null"};
    }
    if (name == "restart_connection") {
        worker.restart();
        return {true, "null"};
    }
    if (name == "get_latest_my_event") {
        status::emit_latest_state();
        return {true, "null"};
    }
    if (name == "get_share_qr_svg") {
        // Built from the id current now: the page asks right after it has read the id.
        const auto svg = link_qr_svg(share_link(share_site, random_id()));
        if (!svg) return {false, "the share link is too long for a QR code"};
        return {true, nlohmann::json(*svg).dump()};
    }
    if (name == "get_trust_qr_svg") {
        const auto svg = trust_qr_svg(TRUST_PAGE().get());
        if (!svg) return {true, "null"};
        return {true, nlohmann::json(*svg).dump()};
    }
    return {false, fmt::format("command {} not found", name)};
}

std::string payload_debug(const std::optional<std::string>& payload) {
    if (!payload) return "None";
    std::string out = "Some(\"";
    for (const char c : *payload) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (u < 0x20 || u == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", u);
                else
                    out += c;
        }
    }
    out += "\")";
    return out;
}

void on_start_up(shell::Shell& shell) {
    // The sink holds a reference, so the shell must outlive every event sent through it.
    status::set_event_sink([&shell](std::string_view event, std::string_view payload_json) {
        shell.emit(event, payload_json);
    });
    shell.subscribe("event-name", [](std::optional<std::string> payload) {
        log::line("got event-name with payload {}", payload_debug(payload));
    });
}

}  // namespace corvane::app
