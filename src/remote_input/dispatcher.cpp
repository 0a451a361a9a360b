#include "remote_input/dispatcher.h"

#include <optional>
#include <vector>

#include "log/log.h"
#include "status/connection_status.h"
#include "remote_input/message_fields.h"
#include "remote_input/input_handlers.h"
#include "remote_input/pointer_motion.h"
#include "remote_input/records.h"

namespace corvane::remote_input {
namespace {

// A malformed argument list leaves every piece of state as it was.
void log_malformed(std::string_view name, std::string_view what) {
    log::line("Ignored {} message: {}", name, what);
}

// Consumes the shared Fields as it goes, so the calls must follow the order of the arguments in
// the message. failed keeps a malformed message to one log line: for a bare "m" the missing dx is
// logged and the missing dy is not.
struct Reader {
    std::string_view name;
    Fields& fields;
    bool failed = false;

    std::optional<std::string_view> text(const char* what) {
        auto field = fields.next();
        if (!field && !failed) {
            log_malformed(name, fmt::format("missing {}", what));
            failed = true;
        }
        return field;
    }

    template <class Parse>
    auto number(const char* what, const char* kind, Parse parse) -> decltype(parse(std::string_view{})) {
        // After a failure nothing more is consumed or parsed; a later field would add a second
        // complaint about the same message.
        if (failed) return std::nullopt;
        auto field = text(what);
        if (!field) return std::nullopt;
        auto value = parse(*field);
        if (!value) {
            log_malformed(name, fmt::format("{} is not {}", what, kind));
            failed = true;
        }
        return value;
    }

    std::optional<std::int32_t> integer(const char* what) { return number(what, "a 32-bit integer", parse_i32); }
    std::optional<double> real(const char* what) { return number(what, "a decimal number", parse_real); }
};

void note(HeldInputs& held, const std::optional<inputsim::SyntheticEvent>& posted) {
    if (posted) held.note_posted(*posted);
}

void dispatch_key(Reader& args, bool down, PhoneState& phone) {
    const auto code = args.text("code");
    const auto key = args.text("key");
    if (!code || !key) return;
    note(phone.held, down ? handle_key_down(phone.key_presses, phone.held, *code, *key)
                          : handle_key_up(phone.key_presses, *code, *key));
}

// "m,dx,dy": its deltas, or nothing (logged) when malformed.
std::optional<Move> read_move(Reader& args, runtime::Nanos arrived) {
    const auto dx = args.integer("dx");
    const auto dy = args.integer("dy");
    if (!dx || !dy) return std::nullopt;
    return Move{*dx, *dy, arrived};
}

}  // namespace

EventOutcome dispatch_moves(PhoneState& phone, std::span<const Arrived> messages) {
    EventOutcome outcome;
    // Not assigned from a literal: GCC 12 at -O2 warns of an overlapping copy there (-Wrestrict).
    outcome.event_name.push_back('m');
    std::vector<Move> moves;
    moves.reserve(messages.size());
    for (const Arrived& message : messages) {
        Fields fields(message.text);
        const std::string_view name = fields.next().value_or(std::string_view{});
        Reader args{name, fields};
        if (name != "m") {
            log_malformed(name, "not a move among moves");
        } else if (auto move = read_move(args, message.at)) {
            moves.push_back(*move);
        }
    }
    if (!moves.empty()) handle_moves(phone.motion, phone.settings, moves, outcome);
    return outcome;
}

EventOutcome dispatch_message(PhoneState& phone, std::string_view text, std::optional<runtime::Nanos> arrived) {
    Fields fields(text);
    const std::string_view name = fields.next().value_or(std::string_view{});
    EventOutcome outcome;
    outcome.event_name = std::string(name);
    Reader args{name, fields};

    if (name == "m") {
        const auto move = read_move(args, arrived.value_or(runtime::now_ns()));
        if (move) handle_moves(phone.motion, phone.settings, std::span(&*move, 1), outcome);
    } else if (name == "mouseidle") {
        handle_mouse_idle(phone.motion);
    } else if (name == "mousedown" || name == "mouseup") {
        if (const auto button = args.integer("button"))
            note(phone.held, name == "mousedown" ? handle_mouse_down(*button) : handle_mouse_up(*button));
    } else if (name == "wheel") {
        const auto mode = args.integer("mode");
        const auto dx = args.real("dx");
        const auto dy = args.real("dy");
        if (mode && dx && dy) handle_wheel(phone.settings, *mode, *dx, *dy);
    } else if (name == "keydown" || name == "keyup") {
        dispatch_key(args, name == "keydown", phone);
    } else if (name == "paste") {
        if (const auto pasted = args.text("text")) handle_paste(*pasted);
    } else if (name == "copy" || name == "cut") {
        outcome.delay_ns = kClipboardReplyDelayNs;
    } else if (name == "controllingstarted") {
        status::report_state("CONTROLLING_STARTED");
    } else if (name == "controllingstopped") {
        // The page is hidden: its touch and key events stop, and their releases with them.
        phone.held.release_all();
        phone.key_presses.clear();
        status::report_state("CONTROLLING_STOPPED");
    } else if (name == "browsersettings") {
        // A message without a record is a record that does not parse.
        apply_browser_settings(phone.settings, Fields::after_first_comma(text).value_or(std::string_view{}));
    } else if (name == "browserinfo") {
        apply_browser_info(phone.info, Fields::after_first_comma(text).value_or(std::string_view{}));
    } else {
        log::line("Unknown event.name: {}", log::untrusted(name));
    }
    return outcome;
}

}  // namespace corvane::remote_input
