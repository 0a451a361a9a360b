// A program's config file: CLI11's own reader (TOML-like "key = value" lines, the flags' long
// names as keys, flags on the command line win), with a bad key or value reported as
// "FILE:LINE: ..." instead of being skipped.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>

namespace corvane::app {

// Adds OPTION_NAME (e.g. "--config") to APP: it names the config file, DEFAULT_PATH when not
// given. A missing default file is fine; a missing file given on the command line is an error.
void add_config_file_option(CLI::App& app, const std::string& option_name, const std::string& default_path,
                            const std::string& help);

// APP.parse(argc, argv), with a config file error rethrown as a CLI::ConfigError that starts
// with the file and line of the offending key.
void parse_with_config_file(CLI::App& app, int argc, char** argv);

// $XDG_CONFIG_HOME (when set and absolute) or $HOME/.config; empty when neither is usable.
std::filesystem::path user_config_home();

}  // namespace corvane::app
