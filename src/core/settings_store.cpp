#include "core/settings_store.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/file_io.h"
#include "platform/process.h"

namespace corvalen::settings_store {

namespace fs = std::filesystem;

namespace {

using Plain = nlohmann::json;

// Checks the form only: strict JSON, at most MAX_DEPTH levels of nesting.
class FormCheck final : public nlohmann::json_sax<Plain> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return ++depth_ <= MAX_DEPTH; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth_ >= 0; }
    bool start_array(std::size_t) override { return ++depth_ <= MAX_DEPTH; }
    bool end_array() override { return --depth_ >= 0; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    int depth_ = 0;
};

template <class Table>
bool position_in(const Plain& v, const Table& table) {
    const auto n = integer_value(v);
    return n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max() &&
           table.contains(static_cast<int>(*n));
}

// "W:H" with W and H integers from 1 to 999.
bool aspect_ratio_text(const Plain& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    const auto colon = s.find(':');
    if (colon == std::string::npos) return false;
    auto small = [](std::string_view part) {
        if (part.empty() || part.size() > 3) return false;
        int n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        return n >= 1;
    };
    return small(std::string_view(s).substr(0, colon)) &&
           small(std::string_view(s).substr(colon + 1));
}

bool can_serve(std::string_view key, const Plain& v) {
    if (key == "gen_pos") return position_in(v, config::GEN_VALUES);
    if (key == "speed_pos") return position_in(v, config::SPEED_VALUES);
    if (key == "aspect_ratio") return aspect_ratio_text(v);
    if (key == "chaos_min" || key == "chaos_max")
        return integer_value(v).has_value() ||
               (v.is_string() && v.get_ref<const std::string&>().size() <= MAX_TEXT);
    return v.is_boolean();
}

}  // namespace

Settings load(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return DEFAULTS;
    try {
        const std::string bytes = platform::read_file(file);
        // The JSON reader would skip a byte-order mark; the file format has none.
        if (std::string_view(bytes).substr(0, 3) == "\xEF\xBB\xBF") return DEFAULTS;
        // No JSON text holds a NUL byte (texts escape it); the reader would take
        // one for the end of its input and ignore what follows.
        if (bytes.find('\0') != std::string::npos) return DEFAULTS;
        // The form first, so that no depth of nesting reaches the tree.
        FormCheck check;
        if (!Plain::sax_parse(bytes, &check, nlohmann::json::input_format_t::json, true))
            return DEFAULTS;
        // A plain object (a sorted map) finds each key in logarithmic time; the
        // result keeps the order of DEFAULTS.
        Plain parsed = Plain::parse(bytes);
        if (!parsed.is_object()) return DEFAULTS;
        Settings result = DEFAULTS;
        for (auto& [key, value] : result.items()) {
            const auto it = parsed.find(key);
            if (it != parsed.end() && can_serve(key, *it)) value = std::move(*it);
        }
        return result;
    } catch (const std::exception&) {
        return DEFAULTS;
    }
}

Settings load() { return load(config::SETTINGS_FILE); }

void save(const Settings& settings, const fs::path& file) noexcept {
    try {
        // A pipe or device that someone put under the settings file's name is theirs:
        // it is neither written to nor replaced by a file.
        std::error_code ec;
        const auto status = fs::status(file, ec);
        if (!ec && fs::exists(status) && !fs::is_regular_file(status)) return;
        // Every LF of the dump is a layout line break (texts hold theirs escaped), so
        // the platform's line ends can take their place.
        const std::string text = platform::native_line_ends(
            settings.dump(2, ' ', false, Settings::error_handler_t::strict));
        platform::replace_file_atomically(file, text);
    } catch (...) {
        // The caller goes on with the values on screen.
    }
}

void save(const Settings& settings) noexcept { save(settings, config::SETTINGS_FILE); }

}  // namespace corvalen::settings_store
