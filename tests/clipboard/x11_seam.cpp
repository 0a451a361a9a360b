// The clipboard seam straight onto the X11 selection: these tests are about the X display,
// whatever session the machine that runs them has.
#include "clipboard/clipboard.h"
#include "clipboard/x11/x11_clipboard.h"

namespace corvane::clipboard {

void read_text(std::function<void(TextRead)> done) { x11::read_text(std::move(done)); }
std::optional<std::string> get_text() { return x11::get_text(); }
bool set_text(const std::string& text) { return x11::set_text(text); }

}  // namespace corvane::clipboard
