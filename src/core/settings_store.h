// The user's choices in the settings window, kept between runs in the settings
// file (config::SETTINGS_FILE): the members of DEFAULTS in one JSON object.
//
// Neither operation reports a failure: a missing, unreadable or malformed file
// loads as the defaults, and a failed save is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config.h"

namespace corvalen::settings_store {

// An ordered JSON object: members keep the order in which they were set.
using Settings = nlohmann::ordered_json;

// A JSON number that is a whole number within long long; nothing for any other
// value (fractions, texts, numbers past the range).
template <class Json>
std::optional<long long> integer_value(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    if (v.is_number_integer()) return v.template get<long long>();
    return std::nullopt;
}

// A planned start at a time of day (off by default), and the global key.
inline constexpr const char* DEFAULT_START_AT = "07:00";

// The settings, in file order, at their defaults. A file written before the later
// ones existed loads with their defaults.
inline const Settings DEFAULTS = {
    {"gen_pos", config::GEN_DEFAULT_POS},
    {"speed_pos", config::SPEED_DEFAULT_POS},
    {"aspect_ratio", std::string(config::DEFAULT_ASPECT_RATIO)},
    {"chaos_min", config::DEFAULT_CHAOS_MIN},
    {"chaos_max", config::DEFAULT_CHAOS_MAX},
    {"sleep_enabled", config::DEFAULT_SLEEP_ENABLED},
    {"additional_protection_enabled", config::DEFAULT_ADDITIONAL_PROTECTION_ENABLED},
    {"notifications_enabled", config::DEFAULT_NOTIFICATIONS_ENABLED},
    {"start_at_enabled", false},
    {"start_at", std::string(DEFAULT_START_AT)},
    {"hotkey", std::string("F8")},
};

// Exactly the keys of DEFAULTS, in its order. A member of the file under one
// of them replaces the default when its value can serve (see VALID VALUES
// below), else that key keeps its default; other members are dropped; of a key
// given twice the last counts. A UTF-8 byte-order mark at the start is skipped.
// No file, an unreadable one, invalid UTF-8, invalid JSON (anything after the
// value, NUL included, a number past the range of a double), nesting deeper than
// MAX_DEPTH or a top-level value that is no object: the defaults. The parse takes
// time linear in the file's size (up to the log of the number of members).
// Nothing is created.
//
// Valid values: "gen_pos" an integer key of config::GEN_VALUES, "speed_pos" of
// config::SPEED_VALUES; "aspect_ratio" a text as valid_aspect_ratio says;
// "chaos_min"/"chaos_max" an integer or a text of at most MAX_TEXT bytes (the
// settings window reads it like typed text); the switches booleans; "start_at" a
// time of day as schedule::parse_time_of_day reads it, "hotkey" a key name as
// hotkey_choice::parse reads it.
inline constexpr int MAX_DEPTH = 64;
inline constexpr std::size_t MAX_TEXT = 32;
Settings load();
Settings load(const std::filesystem::path& file);

// An aspect ratio is whatever the user wrote for the suffix command's "--ar"
// ("16:9", "2:1 --tile", "16:9 --style raw"), sent as written: 1 to
// MAX_ASPECT_RATIO_CHARACTERS characters (code points) of valid UTF-8, no control
// character, not only spaces.
inline constexpr std::size_t MAX_ASPECT_RATIO_CHARACTERS = 64;
bool valid_aspect_ratio(std::string_view text);

// Where save keeps a settings file it could not read as written before replacing
// it: "settings.json.bad" beside it, the newest such file only.
std::filesystem::path bad_copy_path(const std::filesystem::path& file);

// Writes the settings as UTF-8 JSON (characters outside ASCII as themselves),
// two-space indent, members in the given order, the platform's line break, no
// line break after the closing brace. The file is replaced atomically; settings
// that cannot be written (invalid UTF-8 in a text) leave the old file as it was.
// A file that load could not take as written (it does not parse, or a value of
// one of the keys cannot serve or is not saved back as it stands, such as a
// chaos value given as a text) is first copied to bad_copy_path; when that copy
// cannot be made, the file is left as it was. A file changed by another
// program between that look and the replacement is looked at again. Failures
// are ignored. Something other than a regular file under the name (a pipe, a
// device) is left alone and nothing is saved.
void save(const Settings& settings) noexcept;
void save(const Settings& settings, const std::filesystem::path& file) noexcept;

}  // namespace corvalen::settings_store
