#include "app/config_file.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace corvane::app {
namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string unquoted(std::string text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

// The line of each key's first appearance, by its dotted full name ("section.key"). The reader
// itself keeps no lines, so the text is scanned again with the same rules: '#' comments,
// "[section]" headers, "key = value" or a bare "key".
std::map<std::string, int> key_lines(const std::string& text) {
    std::map<std::string, int> lines;
    std::istringstream input(text);
    std::string line;
    std::string section;
    for (int number = 1; std::getline(input, line); ++number) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.find('=') == std::string::npos) {
            section = trimmed(line.substr(1, line.size() - 2));
            if (section == "default") section.clear();
            continue;
        }
        const auto equals = line.find('=');
        const std::string key = unquoted(trimmed(line.substr(0, equals)));
        if (key.empty()) continue;
        lines.emplace(section.empty() ? key : section + "." + key, number);
    }
    return lines;
}

// CLI11's TOML-like reader that also knows where each key came from, and refuses a key that
// names no configurable option of the program.
class LocatedConfig : public CLI::ConfigTOML {
public:
    explicit LocatedConfig(const CLI::App& app) : app_(app) {}

    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
        std::ostringstream buffer;
        buffer << input.rdbuf();
        const std::string text = buffer.str();
        file_ = config_path();
        lines_ = key_lines(text);
        std::istringstream again(text);
        auto items = CLI::ConfigTOML::from_config(again);
        for (const auto& item : items) {
            if (item.name == "++" || item.name == "--") continue;
            const CLI::Option* option = item.parents.empty() ? app_.get_option_no_throw("--" + item.name) : nullptr;
            if (option == nullptr) throw CLI::ConfigError(where(item.fullname()) + "unknown key \"" + item.fullname() + "\"");
            if (!option->get_configurable())
                throw CLI::ConfigError(where(item.fullname()) + "\"" + item.name + "\" cannot be set in a config file");
            keys_.push_back(item.name);
        }
        return items;
    }

    // "FILE:LINE: " for a key read from the file.
    std::string where(const std::string& key) const {
        const auto line = lines_.find(key);
        return file_ + ":" + (line == lines_.end() ? std::string("?") : std::to_string(line->second)) + ": ";
    }

    // The key read from the file whose option the message names, if any.
    const std::string* key_named_in(const std::string& message) const {
        for (const auto& key : keys_) {
            const std::string flag = "--" + key;
            for (auto at = message.find(flag); at != std::string::npos; at = message.find(flag, at + 1)) {
                const auto end = at + flag.size();
                const bool whole = end == message.size() || !(std::isalnum(static_cast<unsigned char>(message[end])) ||
                                                              message[end] == '-' || message[end] == '_');
                if (whole) return &key;
            }
        }
        return nullptr;
    }

private:
    std::string config_path() const {
        const CLI::Option* option = app_.get_config_ptr();
        if (option == nullptr) return "config";
        if (option->count() > 0) return option->results().front();
        return option->get_default_str();
    }

    const CLI::App& app_;
    mutable std::string file_;
    mutable std::map<std::string, int> lines_;
    mutable std::vector<std::string> keys_;
};

bool given_on_command_line(const std::string& key, int argc, char** argv) {
    const std::string flag = "--" + key;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == flag || arg.rfind(flag + "=", 0) == 0) return true;
    }
    return false;
}

}  // namespace

void add_config_file_option(CLI::App& app, const std::string& option_name, const std::string& default_path,
                            const std::string& help) {
    app.set_config(option_name, default_path, help);
    app.config_formatter(std::make_shared<LocatedConfig>(app));
}

void parse_with_config_file(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ConfigError&) {
        throw;
    } catch (const CLI::Success&) {
        throw;
    } catch (const CLI::ParseError& error) {
        // A value from the file that its option refused: say where it was.
        const auto config = std::dynamic_pointer_cast<LocatedConfig>(app.get_config_formatter_base());
        const std::string* key = config ? config->key_named_in(error.what()) : nullptr;
        if (key == nullptr || given_on_command_line(*key, argc, argv)) throw;
        throw CLI::ConfigError(config->where(*key) + error.what());
    }
}

std::filesystem::path user_config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / ".config";
    return {};
}

}  // namespace corvane::app
