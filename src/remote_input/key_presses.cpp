#include "remote_input/key_presses.h"

#include <algorithm>

#include "wire/utf8.h"

namespace corvane::remote_input {

std::optional<char32_t> typed_character(std::string_view key) {
    if (key == "Comma") return U',';
    if (key.empty() || key.size() > 4 || !wire::is_valid_utf8(key)) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(key[i]); };
    const unsigned char lead = byte(0);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (length != key.size()) return std::nullopt;  // more than one character: a named key
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3f);
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return std::nullopt;
    return c;
}

std::string utf8_of(char32_t c) {
    std::string out;
    const auto put = [&](unsigned v) { out += static_cast<char>(v); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xc0 | (c >> 6));
        put(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        put(0xe0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3f));
        put(0x80 | (c & 0x3f));
    } else {
        put(0xf0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3f));
        put(0x80 | ((c >> 6) & 0x3f));
        put(0x80 | (c & 0x3f));
    }
    return out;
}

std::string KeyPresses::identity(std::string_view code, bool known_code, std::string_view key) {
    std::string id(code);
    if (!known_code) {
        id += '\n';  // never inside a field
        id += key;
    }
    return id;
}

bool KeyPresses::add(std::string identity, inputsim::KeyboardKey key) {
    const auto it = std::find_if(held_.begin(), held_.end(), [&](const auto& h) { return h.first == identity; });
    if (it != held_.end()) {
        it->second = std::move(key);  // a repeat of a held key
        return true;
    }
    if (held_.size() >= kMaxHeld) return false;
    held_.emplace_back(std::move(identity), std::move(key));
    return true;
}

std::optional<inputsim::KeyboardKey> KeyPresses::take(const std::string& identity) {
    const auto it = std::find_if(held_.begin(), held_.end(), [&](const auto& h) { return h.first == identity; });
    if (it == held_.end()) return std::nullopt;
    auto key = std::move(it->second);
    held_.erase(it);
    return key;
}

bool KeyPresses::holds(const inputsim::KeyboardKey& key) const {
    return std::any_of(held_.begin(), held_.end(), [&](const auto& h) { return h.second == key; });
}

void KeyPresses::note_pasted(std::string identity) {
    if (std::find(pasted_.begin(), pasted_.end(), identity) != pasted_.end()) return;
    if (pasted_.size() >= kMaxHeld) pasted_.erase(pasted_.begin());
    pasted_.push_back(std::move(identity));
}

bool KeyPresses::take_pasted(const std::string& identity) {
    const auto it = std::find(pasted_.begin(), pasted_.end(), identity);
    if (it == pasted_.end()) return false;
    pasted_.erase(it);
    return true;
}

}  // namespace corvane::remote_input
