/*
 * Tracks which keys and buttons are down and posts their releases when the channel lets go of
 * them. note_posted keeps the two lists current, while release_all empties them and posts the
 * releases. One mutex guards the lists and ended_, and it is dropped before release_all is called,
 * which locks it again.
 */
#include "remote_input/held_inputs.h"

#include <algorithm>

#include <fmt/format.h>

#include "inputsim/simulate.h"
#include "log/log.h"
#include "remote_input/input_handlers.h"

namespace corvane::remote_input {
namespace {

// A key pressed repeatedly while held stays one entry and so gets one release.
template <class T>
void add_once(std::vector<T>& held, const T& item) {
    if (std::find(held.begin(), held.end(), item) == held.end()) held.push_back(item);
}

template <class T>
void remove(std::vector<T>& held, const T& item) {
    held.erase(std::remove(held.begin(), held.end(), item), held.end());
}

}  // namespace

HeldInputs::~HeldInputs() { release_all(); }

void HeldInputs::note_posted(const inputsim::SyntheticEvent& event) {
    {
        std::lock_guard guard(lock_);
        if (const auto* e = std::get_if<inputsim::KeyPress>(&event)) add_once(keys_, e->key);
        if (const auto* e = std::get_if<inputsim::KeyRelease>(&event)) remove(keys_, e->key);
        if (const auto* e = std::get_if<inputsim::ButtonPress>(&event)) add_once(buttons_, e->button);
        if (const auto* e = std::get_if<inputsim::ButtonRelease>(&event)) remove(buttons_, e->button);
        if (!ended_) return;
    }
    release_all();
}

void HeldInputs::end() {
    {
        std::lock_guard guard(lock_);
        // Set under the lock, so a press racing with end() is caught either way: noted earlier, it
        // is in the lists released below; noted later, note_posted sees the flag.
        ended_ = true;
    }
    release_all();
}

std::vector<std::string> HeldInputs::held_names() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    for (const auto& key : keys_) names.push_back(inputsim::to_string(key));
    for (const auto& button : buttons_) names.push_back(inputsim::to_string(button));
    return names;
}

void HeldInputs::release_all() {
    std::vector<inputsim::KeyboardKey> keys;
    std::vector<inputsim::PointerButton> buttons;
    {
        std::lock_guard guard(lock_);
        // Taking the lists out under the lock lets the posting run without it, and two concurrent
        // callers cannot release the same entry.
        keys.swap(keys_);
        buttons.swap(buttons_);
    }
    if (keys.empty() && buttons.empty()) return;
    std::vector<std::string> names;
    // Buttons first: a drag ends where it is before any modifier goes up.
    for (const auto& button : buttons) {
        post_or_log(inputsim::ButtonRelease{button});
        names.push_back(inputsim::to_string(button));
    }
    // Last pressed goes up first: with ControlLeft then KeyC held, KeyC is released before
    // ControlLeft.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        post_or_log(inputsim::KeyRelease{*it});
        names.push_back(inputsim::to_string(*it));
    }
    log::line("Released what the browser left held: {}", fmt::join(names, ", "));
}

}  // namespace corvane::remote_input
