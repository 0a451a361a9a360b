#include "selection_reader.h"

#include <X11/Xatom.h>

#include "tunables.h"
#include "property_io.h"
#include "text_encoding.h"

namespace corvane::clipboard::x11 {

void SelectionReader::read(Answer answer) {
    if (read_) {
        read_->answers.push_back(std::move(answer));
        return;
    }
    if (XGetSelectionOwner(c_.display, c_.atoms.clipboard) == None) {
        answer(TextRead{TextRead::Outcome::no_text, {}});
        return;
    }
    read_.emplace();
    read_->answers.push_back(std::move(answer));
    read_->started = Clock::now();
    read_->deadline = read_->started + kReadTimeout;
    request(c_.atoms.utf8_string);
}

void SelectionReader::request(Atom target) {
    read_->target = target;
    // A leftover from an abandoned read must not be taken for this answer.
    XDeleteProperty(c_.display, c_.window, c_.atoms.transfer);
    XConvertSelection(c_.display, c_.atoms.clipboard, target, c_.atoms.transfer, c_.window, CurrentTime);
}

void SelectionReader::on_selection_notify(const XSelectionEvent& event) {
    if (!read_ || event.requestor != c_.window || event.selection != c_.atoms.clipboard ||
        event.target != read_->target || read_->incremental) {
        return;
    }
    if (event.property == None) {
        // The owner refused; old clients only know STRING.
        if (read_->target == c_.atoms.utf8_string) return request(XA_STRING);
        return finish(std::nullopt);
    }
    const auto value = take_property(c_.display, c_.window, event.property, kMaxTextBytes);
    if (!value) return finish(std::nullopt);
    read_->latin1 = value->type == XA_STRING;
    if (value->type == c_.atoms.incr) {
        // Deleting the INCR property (take_property did) asks the owner for the pieces.
        read_->incremental = true;
        return;
    }
    if (value->format != 8) return finish(std::nullopt);
    read_->data = value->bytes;
    finish(std::move(read_->data));
}

bool SelectionReader::on_property_notify(const XPropertyEvent& event) {
    if (!read_ || !read_->incremental || event.window != c_.window || event.atom != c_.atoms.transfer ||
        event.state != PropertyNewValue) {
        return false;
    }
    const auto piece = take_property(c_.display, c_.window, c_.atoms.transfer, kMaxTextBytes - read_->data.size());
    if (!piece || piece->format != 8) {
        finish(std::nullopt);
        return true;
    }
    if (piece->bytes.empty()) {
        // The owner's zero-length piece: complete.
        read_->latin1 = piece->type == XA_STRING;
        finish(std::move(read_->data));
        return true;
    }
    read_->data += piece->bytes;
    // Progress: a large text on a busy machine may take longer than one timeout in all.
    read_->deadline = std::min(Clock::now() + kReadTimeout, read_->started + kReadTransferLimit);
    return true;
}

void SelectionReader::finish(std::optional<std::string> text, TextRead::Outcome without_text) {
    TextRead outcome{without_text, {}};
    if (text) outcome = {TextRead::Outcome::text, read_->latin1 ? latin1_to_utf8(*text) : sanitize_utf8(*text)};
    auto answers = std::move(read_->answers);
    read_.reset();
    for (auto& answer : answers) answer(outcome);
}

void SelectionReader::expire(Clock::time_point now) {
    if (read_ && read_->deadline <= now) {
        // An owner that answers late writes into our property; the next read clears it.
        finish(std::nullopt, TextRead::Outcome::no_answer);
    }
}

std::optional<Clock::time_point> SelectionReader::next_deadline() const {
    if (!read_) return std::nullopt;
    return read_->deadline;
}

void SelectionReader::fail_all() {
    if (read_) finish(std::nullopt, TextRead::Outcome::no_answer);
}

}  // namespace corvane::clipboard::x11
