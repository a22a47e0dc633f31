#include "core/settings_store.h"

#include <string_view>
#include <system_error>

#include "platform/file_io.h"

namespace corvalen::settings_store {

namespace fs = std::filesystem;

Settings load(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return DEFAULTS;
    try {
        const std::string bytes = platform::read_file(file);
        // The JSON reader would skip a byte-order mark; the file format has none.
        if (std::string_view(bytes).substr(0, 3) == "\xEF\xBB\xBF") return DEFAULTS;
        Settings parsed = Settings::parse(bytes);
        if (!parsed.is_object()) return DEFAULTS;
        Settings result = DEFAULTS;
        for (auto& [key, value] : parsed.items()) {
            auto it = result.find(key);
            // Moved, not copied: a deeply nested value costs no recursion here.
            if (it != result.end()) *it = std::move(value);
        }
        return result;
    } catch (const std::exception&) {
        return DEFAULTS;
    }
}

Settings load() { return load(config::SETTINGS_FILE); }

void save(const Settings& settings, const fs::path& file) noexcept {
    try {
        std::string text = settings.dump(2, ' ', false, Settings::error_handler_t::strict);
#ifdef _WIN32
        // Every LF of the dump is a layout line break: texts hold theirs escaped.
        std::string crlf;
        crlf.reserve(text.size() + text.size() / 8);
        for (char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        text.swap(crlf);
#endif
        platform::replace_file_atomically(file, text);
    } catch (...) {
        // The caller goes on with the values on screen.
    }
}

void save(const Settings& settings) noexcept { save(settings, config::SETTINGS_FILE); }

}  // namespace corvalen::settings_store
