#include "config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <optional>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/process.h"
#include "temp_files.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace cfg = corvalen::config;
namespace fs = std::filesystem;

namespace {

using corvalen::test::TempDir;

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

}  // namespace

TEST(ConfigPaths, FollowTheExecutable) {
    const auto exe_dir = corvalen::platform::executable_path().parent_path();
    EXPECT_EQ(cfg::app_dir(), exe_dir);
    EXPECT_EQ(cfg::PROMPTS_FOLDER, exe_dir / "Corvalen");
    EXPECT_EQ(cfg::PROMPTS_FILE, exe_dir / "Corvalen" / "Promt.txt");
    EXPECT_EQ(cfg::SETTINGS_FILE, exe_dir / "Corvalen" / "settings.json");
    EXPECT_EQ(cfg::ICON_FILE.filename(), "cv3.ico");
    EXPECT_EQ(&cfg::app_dir(), &cfg::app_dir());  // fixed once
}

TEST(ConfigPaths, ResourceLookupPrefersTheShippedCopy) {
    TempDir dir;
    // Nothing anywhere: still the path in the application directory.
    EXPECT_EQ(cfg::resource_path("cv3.ico", dir.path), dir.path / "cv3.ico");
    // Only beside the executable.
    touch(dir.path / "cv3.ico");
    EXPECT_EQ(cfg::resource_path("cv3.ico", dir.path), dir.path / "cv3.ico");
    // Shipped in resources/ and beside: the shipped one wins.
    touch(dir.path / "resources" / "cv3.ico");
    EXPECT_EQ(cfg::resource_path("cv3.ico", dir.path), dir.path / "resources" / "cv3.ico");
    // A folder of that name in resources/ is no file.
    fs::create_directories(dir.path / "resources" / "cv3.png");
    EXPECT_EQ(cfg::resource_path("cv3.png", dir.path), dir.path / "cv3.png");
}

TEST(ConfigPaths, ResourceLookupFindsAnInstalledProgramsShare) {
    TempDir dir;
    const fs::path bin = dir.path / "usr" / "bin";
    fs::create_directories(bin);
    touch(dir.path / "usr" / "share" / "corvalen" / "cv3.png");
    EXPECT_EQ(cfg::resource_path("cv3.png", bin),
              dir.path / "usr" / "share" / "corvalen" / "cv3.png");
    // A copy in resources/ beside the executable still comes first.
    touch(bin / "resources" / "cv3.png");
    EXPECT_EQ(cfg::resource_path("cv3.png", bin), bin / "resources" / "cv3.png");
}

// The data folder: beside the executable when it can be written, else the user's.
TEST(ConfigPaths, ApplicationDirectoryRule) {
    // Absolute on this system (Windows wants a drive).
    auto at = [](const char* p) {
#ifdef _WIN32
        return fs::path(std::string("C:") + p);
#else
        return fs::path(p);
#endif
    };
    const fs::path exe = at("/opt/corvalen");
    const fs::path home = at("/home/ann");
    const fs::path appdata = at("/users/ann/local");
    struct Case {
        const char* what;
        bool writable;
        bool installed;
        bool windows;
        std::optional<fs::path> xdg;
        std::optional<fs::path> home;
        std::optional<fs::path> local_app_data;
        std::optional<fs::path> user_profile;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"writable beside: portable", true, false, false, at("/x"), home, {}, {}, exe},
        {"writable beside on Windows", true, false, true, {}, {}, appdata, {}, exe},
        {"read-only, XDG_DATA_HOME set",
         false,
         false,
         false,
         at("/data/ann"),
         home,
         {},
         {},
         at("/data/ann/corvalen")},
        {"read-only, XDG_DATA_HOME unset",
         false,
         false,
         false,
         {},
         home,
         {},
         {},
         home / ".local/share/corvalen"},
        {"read-only, XDG_DATA_HOME relative (ignored)",
         false,
         false,
         false,
         fs::path("rel/data"),
         home,
         {},
         {},
         home / ".local/share/corvalen"},
        {"installed, writable (root in /usr/bin)",
         true,
         true,
         false,
         {},
         home,
         {},
         {},
         home / ".local/share/corvalen"},
        {"read-only, no HOME either", false, false, false, {}, {}, {}, {}, exe},
        {"Windows read-only: LOCALAPPDATA", false, false, true, at("/x"), home, appdata,
         at("/users/ann"), appdata / "Corvalen"},
        {"Windows installed, writable (%LOCALAPPDATA%\\Programs)",
         true,
         true,
         true,
         {},
         {},
         appdata,
         at("/users/ann"),
         appdata / "Corvalen"},
        {"Windows read-only, no LOCALAPPDATA",
         false,
         false,
         true,
         {},
         {},
         {},
         at("/users/ann"),
         at("/users/ann/AppData/Local/Corvalen")},
    };
    for (const auto& c : cases) {
        cfg::AppDirContext context;
        context.exe_dir = exe;
        context.exe_dir_writable = c.writable;
        context.installed = c.installed;
        context.windows = c.windows;
        context.xdg_data_home = c.xdg;
        context.home = c.home;
        context.local_app_data = c.local_app_data;
        context.user_profile = c.user_profile;
        EXPECT_EQ(cfg::choose_app_dir(context).lexically_normal(), c.expected.lexically_normal())
            << c.what;
    }
}

// What makes a copy installed: the system prefix's layout, or the Windows
// installer's uninstaller beside it. A folder of that name is no uninstaller.
TEST(ConfigPaths, InstalledCopyIsToldByItsLayout) {
    TempDir dir;
    const fs::path bin = dir.path / "usr" / "bin";
    fs::create_directories(bin);
    EXPECT_FALSE(cfg::installed_copy(bin));
    fs::create_directories(dir.path / "usr" / "share" / "corvalen");
    EXPECT_TRUE(cfg::installed_copy(bin));

    const fs::path programs = dir.path / "Programs" / "Corvalen";
    fs::create_directories(programs / "uninstall.exe");
    EXPECT_FALSE(cfg::installed_copy(programs));
    fs::remove(programs / "uninstall.exe");
    touch(programs / "uninstall.exe");
    EXPECT_TRUE(cfg::installed_copy(programs));
    EXPECT_FALSE(cfg::installed_copy(dir.path / "portable"));
}

TEST(ConfigPaths, FolderWritableProbe) {
    TempDir dir;
    EXPECT_TRUE(cfg::folder_writable(dir.path));
    EXPECT_TRUE(fs::is_empty(dir.path));  // the probe leaves nothing behind
    EXPECT_FALSE(cfg::folder_writable(dir.path / "missing"));
    touch(dir.path / "file");
    EXPECT_FALSE(cfg::folder_writable(dir.path / "file"));
#ifndef _WIN32
    // A folder without write permission (root may write anywhere: not testable then).
    if (geteuid() != 0) {
        fs::create_directories(dir.path / "ro");
        fs::permissions(dir.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(cfg::folder_writable(dir.path / "ro"));
        fs::permissions(dir.path / "ro", fs::perms::owner_all);
    }
#endif
}

// Under Wayland the chat client is visible only through Xwayland: the not-found
// status says so.
TEST(ConfigTexts, ChatWindowNotFoundNamesWaylandInAWaylandSession) {
    using corvalen::platform::is_wayland_session;
    struct Case {
        const char* wayland_display;
        const char* session_type;
        bool wayland;
    };
    const Case cases[] = {
        {nullptr, nullptr, false},    {"", "x11", false},         {nullptr, "tty", false},
        {"wayland-0", nullptr, true}, {nullptr, "wayland", true}, {"wayland-1", "x11", true},
        {"", "wayland", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_wayland_session(c.wayland_display, c.session_type), c.wayland)
            << (c.wayland_display ? c.wayland_display : "(unset)") << " / "
            << (c.session_type ? c.session_type : "(unset)");
    }
    EXPECT_EQ(cfg::chat_window_not_found_text(false), "Chat window not found");
    const auto wayland = cfg::chat_window_not_found_text(true);
    EXPECT_EQ(wayland.rfind("Chat window not found", 0), 0u);
    EXPECT_NE(wayland.find("Xwayland"), std::string_view::npos);
}

TEST(ConfigTables, SliderTablesAreOrderedAndConsistent) {
    int prev = 0;
    int pos = 1;
    for (const auto& [p, v] : cfg::GEN_VALUES) {
        EXPECT_EQ(p, pos++);
        EXPECT_EQ(v, prev + 50);
        prev = v;
    }
    EXPECT_EQ(cfg::GEN_VALUES.at(cfg::GEN_DEFAULT_POS), cfg::DEFAULT_TARGET_CYCLES);
    EXPECT_EQ(cfg::SPEED_VALUES.at(cfg::SPEED_DEFAULT_POS), cfg::DEFAULT_SPEED_MODIFIER);
    EXPECT_EQ(cfg::SPEED_VALUES.at(1), 1.2);
    EXPECT_EQ(cfg::SPEED_LABELS.at(1), "-20%");
    EXPECT_EQ(cfg::SPEED_VALUES.at(5), 0.8);
    EXPECT_EQ(cfg::SPEED_LABELS.at(5), "+20%");
    EXPECT_EQ(cfg::SPEED_LABELS.at(3), "Standard");
    EXPECT_FALSE(cfg::GEN_VALUES.contains(0));
    EXPECT_THROW((void)cfg::GEN_VALUES.at(9), std::out_of_range);
}

TEST(ConfigTables, FatigueThresholdsDescendAndTakeTheirOwnValueAtTheBoundary) {
    // The first pair whose fraction progress has reached gives the term.
    auto fatigue = [](double progress) {
        for (const auto& t : cfg::FATIGUE_THRESHOLDS)
            if (progress >= t.fraction) return t.ms;
        return cfg::FATIGUE_DEFAULT;
    };
    EXPECT_EQ(fatigue(0.2499), 0);
    EXPECT_EQ(fatigue(50.0 / 200), 4500);
    EXPECT_EQ(fatigue(90.0 / 200), 7500);
    EXPECT_EQ(fatigue(130.0 / 200), 11500);
    EXPECT_EQ(fatigue(170.0 / 200), 16000);
    EXPECT_EQ(fatigue(1.5), 16000);
}

TEST(ConfigTables, ErrorColoursKeepTheirOrder) {
    ASSERT_EQ(cfg::ERROR_ZONE_COLORS.size(), 2u);
    EXPECT_EQ(cfg::ERROR_ZONE_COLORS.items[0].first, "0xFF0000");
    EXPECT_EQ(cfg::ERROR_ZONE_COLORS.items[0].second, "Red (Queue full/Invalid/Failed)");
    EXPECT_EQ(cfg::ERROR_ZONE_COLORS.items[1].first, "0xF7CB73");
    EXPECT_EQ(cfg::ERROR_ZONE_COLORS.items[1].second, "Orange (Job Queued)");
}

TEST(ConfigTables, ColoursAreLowercaseHexTexts) {
    auto ok = [](std::string_view c) {
        if (c.size() != 7 || c[0] != '#') return false;
        for (char ch : c.substr(1))
            if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
        return true;
    };
    for (auto role :
         {"bg", "bg_secondary", "field_bg", "accent", "slate", "text", "text_muted", "danger"})
        EXPECT_TRUE(ok(cfg::THEME.at(role))) << role;
    for (const auto& [name, pair] : cfg::BADGE_COLORS) {
        EXPECT_TRUE(ok(pair.bg)) << name;
        EXPECT_TRUE(ok(pair.fg)) << name;
    }
    EXPECT_EQ(cfg::THEME.accent, "#3b9dff");
    EXPECT_EQ(cfg::BADGE_COLORS.at("amber").fg, "#f7cb73");
    EXPECT_THROW((void)cfg::THEME.at("nope"), std::out_of_range);
}

TEST(ConfigTexts, TooltipDashes) {
    const auto image = cfg::TOOLTIPS.at("image_size");
    EXPECT_NE(image.find("images \xE2\x80\x94\nfor"), std::string_view::npos);
    const auto prot = cfg::TOOLTIPS.at("additional_protection");
    EXPECT_NE(prot.find("tested - may"), std::string_view::npos);
    std::set<std::string_view> keys;
    for (const auto& [k, v] : cfg::TOOLTIPS) keys.insert(k);
    EXPECT_EQ(keys,
              (std::set<std::string_view>{"generations", "speed", "image_size", "chaos", "sleep",
                                           "additional_protection", "notifications", "start_at",
                                           "hotkey"}));
}

TEST(ConfigCleaning, EveryPatternCompilesInUtfMode) {
    for (const auto& [pattern, replacement] : cfg::CLEANING_REGEX_STEPS) {
        int err = 0;
        PCRE2_SIZE off = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                         pattern.size(), PCRE2_UTF, &err, &off, nullptr);
        EXPECT_NE(code, nullptr) << pattern << " at " << off;
        pcre2_code_free(code);
    }
}
