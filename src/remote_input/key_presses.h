// Which key each of a phone's key messages pressed, so that its release lets go of that
// same key: a key value can change between the two (keydown,KeyA,a then Shift, then
// keyup,KeyA,A), and the desktop's layout can change too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inputsim/event.h"

namespace corvane::remote_input {

// The character a message's key value stands for: one printable code point in UTF-8, or
// "Comma" (the page's word for the comma, which cannot stand in a field of its own). None
// for named keys ("Enter", "Shift", "Dead"...), control characters and anything longer.
std::optional<char32_t> typed_character(std::string_view key);

// c in UTF-8.
std::string utf8_of(char32_t c);

class KeyPresses {
public:
    // More than a person holds at once; a page sending presses without releases is
    // refused beyond it instead of growing the list.
    static constexpr std::size_t kMaxHeld = 32;

    // A message's identity for pairing its press and release: the code for a key the
    // desktop knows by code, else the code and the key value together (characters that
    // no US key has share the code "Unidentified").
    static std::string identity(std::string_view code, bool known_code, std::string_view key);

    // False when kMaxHeld presses are held already.
    bool add(std::string identity, inputsim::KeyboardKey key);
    // The key that identity pressed, forgotten.
    std::optional<inputsim::KeyboardKey> take(const std::string& identity);
    bool holds(const inputsim::KeyboardKey& key) const;

    // A press whose character went through the clipboard: its release lets go of nothing.
    // Beyond kMaxHeld the oldest is forgotten.
    void note_pasted(std::string identity);
    // Whether identity's press was pasted; forgotten either way.
    bool take_pasted(const std::string& identity);

    void clear() {
        held_.clear();
        pasted_.clear();
    }

private:
    std::vector<std::pair<std::string, inputsim::KeyboardKey>> held_;
    std::vector<std::string> pasted_;
};

}  // namespace corvane::remote_input
