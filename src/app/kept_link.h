// A share link that lasts: with keep-link, the pairing id is kept in the user's state folder
// so that a phone's bookmark still pairs after corvane restarts. The file is the user's own
// (mode 0600): anyone who reads it can open the link.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

// $XDG_STATE_HOME/corvane/pairing-id, or ~/.local/state/corvane/pairing-id; empty when
// neither variable is usable.
std::filesystem::path kept_link_file();

// Whether `text` has the form of a pairing id (four groups of six from the id's alphabet).
bool is_pairing_id(std::string_view text);

class KeptLink {
public:
    // An empty path: nothing can be kept.
    explicit KeptLink(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // Whether a link is kept now (the file exists).
    bool kept() const;

    // The kept id, when the file holds one; nothing when it is missing or holds anything else.
    std::optional<std::string> read() const;

    // Keeps `id`: the folder is made (0700) and the file replaced whole (0600). An empty
    // text on success, otherwise why it could not be kept.
    std::string keep(std::string_view id);

    // Keeps nothing any more: the next start makes a new link.
    void forget();

private:
    const std::filesystem::path file_;
    mutable std::mutex lock_;  // the page's commands and the start-up may both write
};

}  // namespace corvane::app
