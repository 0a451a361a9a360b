// The key messages the phone page sends for text on a US keyboard, for tests that replay
// them: one character at a time, as the page's own typing does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::test {

// What today's page sends for a character on a US keyboard: its code, Shift where the US
// layout needs it, the character as the key value ("Comma" for the comma).
struct UsStroke {
    std::string code;
    bool shift;
};
inline UsStroke us_stroke(char c) {
    if (c >= 'a' && c <= 'z') return {std::string("Key") + static_cast<char>(c - 'a' + 'A'), false};
    if (c >= 'A' && c <= 'Z') return {std::string("Key") + c, true};
    if (c >= '0' && c <= '9') return {std::string("Digit") + c, false};
    switch (c) {
    case ' ': return {"Space", false};
    case ',': return {"Comma", false};
    case '\'': return {"Quote", false};
    case '"': return {"Quote", true};
    case '=': return {"Equal", false};
    case '+': return {"Equal", true};
    case '!': return {"Digit1", true};
    case '@': return {"Digit2", true};
    case '#': return {"Digit3", true};
    default: ADD_FAILURE() << "no US stroke for " << c; return {"Space", false};
    }
}

inline std::vector<std::string> page_messages(const std::string& ascii) {
    std::vector<std::string> out;
    for (const char c : ascii) {
        const UsStroke s = us_stroke(c);
        const std::string key = c == ',' ? "Comma" : std::string(1, c);
        if (s.shift) out.push_back("keydown,ShiftLeft,Shift");
        out.push_back("keydown," + s.code + "," + key);
        out.push_back("keyup," + s.code + "," + key);
        if (s.shift) out.push_back("keyup,ShiftLeft,Shift");
    }
    return out;
}

// What the page sends for the layout tests' text `yz@"#'é€ñ Hello, World! 1+1=2` (the
// characters without a US key as "Unidentified"), then Ctrl + z y a c v q w s.
inline std::vector<std::string> text_and_shortcut_messages() {
    std::vector<std::string> messages = page_messages("yz@\"#'");
    for (const char* c : {"é", "€", "ñ"}) {
        messages.push_back(std::string("keydown,Unidentified,") + c);
        messages.push_back(std::string("keyup,Unidentified,") + c);
    }
    for (auto& m : page_messages(" Hello, World! 1+1=2")) messages.push_back(m);
    messages.push_back("keydown,ControlLeft,Control");
    for (const char c : std::string("zyacvqws")) {
        const std::string code = std::string("Key") + static_cast<char>(c - 'a' + 'A');
        messages.push_back("keydown," + code + "," + c);
        messages.push_back("keyup," + code + "," + c);
    }
    messages.push_back("keyup,ControlLeft,Control");
    return messages;
}

}  // namespace corvane::test
