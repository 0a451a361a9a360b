// A secret that several instances share through a file: the key of the Redis digests.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::server {

// The file's text without its line end; when the file is missing and `make_if_missing`,
// 32 random bytes are written to it first as hex (0600, its folder created 0700). Throws
// std::runtime_error when it cannot be read or holds fewer than 16 bytes.
std::string read_shared_key(const std::filesystem::path& path, bool make_if_missing);

}  // namespace corvane::server
