/*
 * Reads a secret from a file and, if asked, first creates that file with random content. The key
 * returned is what is read back from the file, never the bytes just generated.
 */
#include "server/shared_key.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::server {

namespace fs = std::filesystem;

std::string read_shared_key(const fs::path& path, bool make_if_missing) {
    if (make_if_missing && !fs::exists(path)) {
        if (path.has_parent_path()) {
            fs::create_directories(path.parent_path());
            // This also applies to a folder that existed before: its permissions are replaced, not
            // added to.
            fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
        }
        unsigned char bytes[32];
        if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a key");
        std::string hex;
        // 32 bytes become 64 hex digits. The digits are never decoded again: the text itself is
        // the key.
        for (unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
        hex += '\n';
        // O_EXCL: another instance starting at the same time keeps its own file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // A failed open is not reported here: if the file exists by now it is read below, and
        // otherwise that read throws.
        if (fd >= 0) {
            const bool written = ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size());
            ::close(fd);
            if (!written) throw std::runtime_error("cannot write " + path.string());
        }
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read the key file " + path.string());
    std::ostringstream text;
    text << file.rdbuf();
    std::string key = text.str();
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    // Measured after the line ends are stripped; spaces and tabs count as part of the key.
    if (key.size() < 16) throw std::runtime_error("the key file " + path.string() + " holds fewer than 16 bytes");
    return key;
}

}  // namespace corvane::server
