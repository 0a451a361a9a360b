#include "inputsim/event.h"

#include <array>
#include <fmt/format.h>

namespace inputsim {
namespace {

constexpr std::array<std::string_view, kNamedKeyCount> kKeyNames = {{
#define INPUTSIM_KEY_NAME(name) #name,
    INPUTSIM_NAMED_KEYS(INPUTSIM_KEY_NAME)
#undef INPUTSIM_KEY_NAME
}};

// Floats are written with a decimal point even when whole ("10.0"), as in the
// failure log lines that users compare against.
std::string float_text(double v) {
    std::string s = fmt::format("{}", v);
    // The 'n' catches "nan" and "inf", and 'e' catches exponents such as "1e+20", so none of them
    // gains a ".0"; 10 becomes "10.0" and 20.5 stays as it is.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Merges several lambdas into one visitor, so std::visit picks the branch by type and a variant
// alternative without a branch fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string_view key_name(Key key) { return kKeyNames[static_cast<std::size_t>(key)]; }

std::string to_string(const KeyboardKey& key) {
    return std::visit(Overloaded{[](Key k) { return std::string(key_name(k)); },
                                 [](UnknownKey u) { return fmt::format("Unknown({})", u.code); },
                                 // Without the character: it may be part of a password.
                                 [](CharacterKey) { return std::string("Character"); }},
                      key);
}

std::string to_string(const PointerButton& button) {
    return std::visit(Overloaded{[](Button b) -> std::string {
                                     switch (b) {
                                     case Button::Left: return "Left";
                                     case Button::Right: return "Right";
                                     case Button::Middle: return "Middle";
                                     }
                                     // Reached only by a value outside the three enumerators.
                                     return "?";
                                 },
                                 [](UnknownButton u) { return fmt::format("Unknown({})", u.number); }},
                      button);
}

std::string to_string(const SyntheticEvent& event) {
    return std::visit(
        Overloaded{
            [](const KeyPress& e) { return fmt::format("KeyPress({})", to_string(e.key)); },
            [](const KeyRelease& e) { return fmt::format("KeyRelease({})", to_string(e.key)); },
            [](const ButtonPress& e) { return fmt::format("ButtonPress({})", to_string(e.button)); },
            [](const ButtonRelease& e) { return fmt::format("ButtonRelease({})", to_string(e.button)); },
            [](const MouseMove& e) {
                return fmt::format("MouseMove {{ x: {}, y: {} }}", float_text(e.x), float_text(e.y));
            },
            [](const Wheel& e) {
                return fmt::format("Wheel {{ delta_x: {}, delta_y: {} }}", e.delta_x, e.delta_y);
            },
        },
        event);
}

}  // namespace inputsim
