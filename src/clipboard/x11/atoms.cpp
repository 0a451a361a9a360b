#include "atoms.h"

#include <array>

namespace corvane::clipboard::x11 {

Atoms intern_atoms(Display* display) {
    std::array<const char*, 14> names = {"CLIPBOARD",         "TARGETS",          "TIMESTAMP",
                                         "UTF8_STRING",       "TEXT",             "text/plain;charset=utf-8",
                                         "INCR",              "CORVANE_TRANSFER", "CORVANE_TIMESTAMP",
                                         "CLIPBOARD_MANAGER", "SAVE_TARGETS",     "CORVANE_SAVE_TARGETS",
                                         "MULTIPLE",          "ATOM_PAIR"};
    std::array<Atom, 14> atoms{};
    // One round trip for all of them.
    XInternAtoms(display, const_cast<char**>(names.data()), static_cast<int>(names.size()), False, atoms.data());
    return Atoms{atoms[0], atoms[1], atoms[2],  atoms[3],  atoms[4],  atoms[5],  atoms[6],
                 atoms[7], atoms[8], atoms[9], atoms[10], atoms[11], atoms[12], atoms[13]};
}

}  // namespace corvane::clipboard::x11
