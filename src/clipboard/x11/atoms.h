// The atoms of the selection protocol (ICCCM) that this clipboard speaks.
#pragma once

#include <X11/Xlib.h>

namespace corvane::clipboard::x11 {

struct Atoms {
    Atom clipboard;
    Atom targets;
    Atom timestamp;
    Atom utf8_string;
    Atom text;
    Atom text_plain_utf8;  // "text/plain;charset=utf-8", asked for by some browsers
    Atom incr;
    Atom transfer;         // property on our window that owners write into
    Atom timestamp_probe;  // property we touch to learn the server time
    Atom clipboard_manager;
    Atom save_targets;
    Atom save_list;        // property on our window naming the targets the manager should save
    Atom multiple;         // several targets in one request, as clipboard managers save them
    Atom atom_pair;
};

Atoms intern_atoms(Display* display);

}  // namespace corvane::clipboard::x11
