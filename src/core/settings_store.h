// The user's choices in the settings window, kept between runs in the settings
// file (config::SETTINGS_FILE): seven members of one JSON object.
//
// Neither operation reports a failure: a missing, unreadable or malformed file
// loads as the defaults, and a failed save is ignored.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "config.h"

namespace corvalen::settings_store {

// An ordered JSON object: members keep the order in which they were set.
using Settings = nlohmann::ordered_json;

// The seven settings, in file order, at their defaults.
inline const Settings DEFAULTS = {
    {"gen_pos", config::GEN_DEFAULT_POS},
    {"speed_pos", config::SPEED_DEFAULT_POS},
    {"aspect_ratio", std::string(config::DEFAULT_ASPECT_RATIO)},
    {"chaos_min", config::DEFAULT_CHAOS_MIN},
    {"chaos_max", config::DEFAULT_CHAOS_MAX},
    {"sleep_enabled", config::DEFAULT_SLEEP_ENABLED},
    {"additional_protection_enabled", config::DEFAULT_ADDITIONAL_PROTECTION_ENABLED},
};

// Exactly the seven keys in the order of DEFAULTS. A member of the file under one
// of them replaces the default whatever its type (the caller judges values);
// other members are dropped; of a key given twice the last counts. No file, an
// unreadable one, a byte-order mark, invalid UTF-8, invalid JSON or a top-level
// value that is no object: the defaults. Nothing is created.
Settings load();
Settings load(const std::filesystem::path& file);

// Writes the settings as UTF-8 JSON (characters outside ASCII as themselves),
// two-space indent, members in the given order, the platform's line break, no
// line break after the closing brace. The file is replaced atomically; settings
// that cannot be written (invalid UTF-8 in a text) leave the old file as it was.
// Failures are ignored.
void save(const Settings& settings) noexcept;
void save(const Settings& settings, const std::filesystem::path& file) noexcept;

}  // namespace corvalen::settings_store
