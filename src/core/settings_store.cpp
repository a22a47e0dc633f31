#include "core/settings_store.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/hotkey_choice.h"
#include "core/schedule.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "text.h"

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

bool can_serve(std::string_view key, const Plain& v) {
    if (key == "gen_pos") return position_in(v, config::GEN_VALUES);
    if (key == "speed_pos") return position_in(v, config::SPEED_VALUES);
    if (key == "aspect_ratio")
        return v.is_string() && valid_aspect_ratio(v.get_ref<const std::string&>());
    if (key == "chaos_min" || key == "chaos_max")
        return integer_value(v).has_value() ||
               (v.is_string() && v.get_ref<const std::string&>().size() <= MAX_TEXT);
    if (key == "start_at")
        return v.is_string() &&
               schedule::parse_time_of_day(v.get_ref<const std::string&>()).has_value();
    if (key == "hotkey")
        return v.is_string() && hotkey_choice::parse(v.get_ref<const std::string&>()).has_value();
    return v.is_boolean();
}

// Whether a value that can serve is also what the next save writes back: a chaos
// value given as a text, or as an integer past int, is saved as the number the
// settings window reads from it (or its default); a time and a key in their own form.
bool kept_as_written(std::string_view key, const Plain& v) {
    // A time or key written another way ("7:05", "ctrl+f9") is saved in its own form.
    if (key == "start_at") {
        const std::string& t = v.get_ref<const std::string&>();
        return schedule::time_of_day_text(*schedule::parse_time_of_day(t)) == t;
    }
    if (key == "hotkey") {
        const std::string& t = v.get_ref<const std::string&>();
        return hotkey_choice::name_of(*hotkey_choice::parse(t)) == t;
    }
    if (key != "chaos_min" && key != "chaos_max") return true;
    const auto n = integer_value(v);
    return n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max();
}

struct Reading {
    Settings settings = DEFAULTS;
    // Every member of the known keys was taken as written; false also when the
    // text does not parse at all. Nothing is lost by replacing such a file.
    bool as_written = false;
};

bool json_space_only(std::string_view bytes) {
    return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

Reading read_settings(std::string_view bytes) {
    Reading out;
    // Editors on Windows may put a byte-order mark in front; it carries nothing.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // An empty file holds nothing to keep.
    if (json_space_only(bytes)) {
        out.as_written = true;
        return out;
    }
    // No JSON text holds a NUL byte (texts escape it); the reader would take one
    // for the end of its input and ignore what follows.
    if (bytes.find('\0') != std::string_view::npos) return out;
    // The form first, so that no depth of nesting reaches the tree.
    FormCheck check;
    if (!Plain::sax_parse(bytes, &check, nlohmann::json::input_format_t::json, true)) return out;
    // A plain object (a sorted map) finds each key in logarithmic time; the result
    // keeps the order of DEFAULTS.
    Plain parsed = Plain::parse(bytes);
    if (!parsed.is_object()) return out;
    bool whole = true;
    for (auto& [key, value] : out.settings.items()) {
        const auto it = parsed.find(key);
        if (it == parsed.end()) continue;
        if (!can_serve(key, *it)) {
            whole = false;
            continue;
        }
        whole = whole && kept_as_written(key, *it);
        value = std::move(*it);
    }
    out.as_written = whole;
    return out;
}

}  // namespace

bool valid_aspect_ratio(std::string_view text) {
    const auto chars = text::decode_utf8(text, text::Invalid::Reject);
    if (!chars || chars->empty() || chars->size() > MAX_ASPECT_RATIO_CHARACTERS) return false;
    bool visible = false;
    for (const char32_t c : *chars) {
        // Control characters (C0, DEL, C1) and the Unicode line and paragraph breaks
        // have no place in one line of a typed command.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return false;
        if (c != U' ') visible = true;
    }
    return visible;
}

fs::path bad_copy_path(const fs::path& file) {
    fs::path copy = file;
    copy += ".bad";
    return copy;
}

Settings load(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return DEFAULTS;
    try {
        return read_settings(platform::read_file(file)).settings;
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
        // What the user wrote by hand and load could not take is kept aside first. A
        // save by another program in between is looked at in turn; one that keeps
        // saving wins.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const platform::FileStamp seen = platform::file_stamp(file);
            // Only a regular file is read: opening a FIFO would wait for a writer.
            if (seen.exists && fs::is_regular_file(file, ec)) {
                const std::string old = platform::read_file(file);
                if (!read_settings(old).as_written)
                    platform::replace_file_atomically(bad_copy_path(file), old);
            }
            platform::ReplaceOptions options;
            options.still_current = [&] { return platform::file_stamp(file) == seen; };
            if (platform::replace_file_atomically(file, text, options)) return;
        }
    } catch (...) {
        // The caller goes on with the values on screen.
    }
}

void save(const Settings& settings) noexcept { save(settings, config::SETTINGS_FILE); }

}  // namespace corvalen::settings_store
