// The session's macros and the error stripe detector over the Win32 backend, against
// the chat stand-in running as a program of its own (under Wine on a private X server):
// what the chat receives is read back from its transcript.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/automation.h"
#include "core/automation_testing.h"
#include "core/error_detector.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_text.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path temp_folder() {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, base);
    fs::path dir = fs::path(base) / ("corvalen-chain-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    return dir;
}

// The stand-in, started as its own process and ended with the fixture.
class ChatStandIn : public ::testing::Test {
protected:
    // The folder comes first because transcript() and control() read dir_. The desktop is
    // installed before the first wait, which looks for the window through the automation calls.
    static void SetUpTestSuite() {
        dir_ = new fs::path(temp_folder());
        const fs::path exe = platform::executable_path().parent_path() / "win_chat.exe";
        std::wstring cmd = L"\"" + exe.wstring() + L"\" --transcript \"" + transcript().wstring() +
                           L"\" --control \"" + control().wstring() +
                           L"\" --geometry 1280x1024+0+0";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        // CreateProcessW may write into the command line, so it gets the string's own mutable
        // buffer. With no application name given, the quoted first token names the program, and
        // the quotes keep a path with spaces whole.
        ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &process_))
            << GetLastError();
        auto desktop = std::make_shared<platform::win32::Win32Desktop>();
        platform::set_desktop(desktop);
        ASSERT_TRUE(wait_for([] { return automation::chat_window_exists(); }));
        ASSERT_TRUE(wait_for([] { return !lines("ready").empty(); }));
    }
    static void TearDownTestSuite() {
        TerminateProcess(process_.hProcess, 0);
        // Termination is asynchronous; the wait lets the process release the transcript, which
        // could otherwise keep the folder from being deleted.
        WaitForSingleObject(process_.hProcess, 5000);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
        platform::set_desktop(nullptr);
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        delete dir_;
    }

    static fs::path transcript() { return *dir_ / "chat.jsonl"; }
    static fs::path control() { return *dir_ / "control.txt"; }

    // Transcript lines of one type, in order.
    static std::vector<json> lines(const std::string& type) {
        std::vector<json> out;
        std::ifstream f(transcript());
        std::string line;
        while (std::getline(f, line)) {
            // Parsing without exceptions turns a half-written last line into a discarded value,
            // which is skipped now and picked up whole by a later call.
            const json j = json::parse(line, nullptr, false);
            if (!j.is_discarded() && j.value("type", "") == type) out.push_back(j);
        }
        return out;
    }
    template <typename F>
    static bool wait_for(F done, int seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // One last try after the deadline counts a condition that came true during the final
        // sleep.
        return done();
    }
    static void show(const std::string& word) {
        const std::size_t before = lines("shown").size();
        {
            std::ofstream f(control(), std::ios::trunc);
            f << word << '\n';
        }
        ASSERT_TRUE(wait_for([&] { return lines("shown").size() > before; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    static fs::path* dir_;
    static PROCESS_INFORMATION process_;
};
fs::path* ChatStandIn::dir_ = nullptr;
PROCESS_INFORMATION ChatStandIn::process_{};

TEST_F(ChatStandIn, CommandsArriveExactlyIncludingNonAsciiText) {
    ASSERT_TRUE(automation::activate_chat_window());
    EXPECT_TRUE(automation::is_chat_window_active());

    // The escaped bytes are U+1F305, one character but two UTF-16 units, so the test also covers
    // joining the halves again.
    const std::string prompt = "a lighthouse at dusk, café — Жар-птица \xF0\x9F\x8C\x85 --v 6";
    // Each seen delivered in the stand-in's message box along its bottom.
    automation::reset_delivery_state();
    EXPECT_EQ(automation::send_suffix(0.8, "3:2", 20, 35), automation::MacroResult::Done);
    EXPECT_FALSE(automation::delivery_check_off());
    EXPECT_EQ(automation::send_prompt(prompt, 0.8), automation::MacroResult::Done);
    EXPECT_EQ(automation::send_info(0.8), automation::MacroResult::Done);
    const auto [left, top, width, height] = automation::window_rect();
    RecordProperty("window", std::to_string(left) + "," + std::to_string(top) + " " +
                                 std::to_string(width) + "x" + std::to_string(height));
    std::printf("chat window %d,%d %dx%d, screen %dx%d\n", left, top, width, height,
                platform::desktop().screen_size().first, platform::desktop().screen_size().second);
    ASSERT_TRUE(wait_for([] { return lines("message").size() >= 3; }));

    const auto messages = lines("message");
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["command"], "/prefer suffix");
    const std::string suffix = messages[0]["parameter"];
    int chaos = -1;
    char ar[16] = {};
    ASSERT_EQ(std::sscanf(suffix.c_str(), "--c %d --ar %15s", &chaos, ar), 2) << suffix;
    EXPECT_GE(chaos, 20);
    EXPECT_LE(chaos, 35);
    EXPECT_STREQ(ar, "3:2");
    // sscanf ignores trailing text and is lax about spaces, so the string is rebuilt and compared
    // whole: a chaos of 27 must give "--c 27 --ar 3:2".
    EXPECT_EQ(suffix, "--c " + std::to_string(chaos) + " --ar 3:2");
    EXPECT_EQ(messages[1]["command"], "/imagine");
    EXPECT_EQ(messages[1]["parameter"], prompt);
    EXPECT_EQ(messages[2]["command"], "/info");
    EXPECT_EQ(messages[2]["parameter"], "");
}

TEST_F(ChatStandIn, DetectorSeesTheStandInsStripes) {
    const std::vector<std::pair<std::string, std::pair<bool, std::string>>> table = {
        {"clear", {false, ""}},
        {"red", {true, "Red (Queue full/Invalid/Failed)"}},
        {"orange", {true, "Orange (Job Queued)"}},
        {"clear", {false, ""}},
    };
    // Neighbouring words differ, as show() needs, and the closing clear checks that a result does
    // not linger after the stripe is gone.
    for (const auto& [word, expected] : table) {
        show(word);
        EXPECT_EQ(error_detector::check_pixel_error(0.8), expected) << word;
    }
}

TEST_F(ChatStandIn, RefreshClickLandsOnTheSpotAndEscapeFollows) {
    const auto [w, h] = platform::desktop().screen_size();
    ASSERT_TRUE(automation::click_refresh(0.8));
    ASSERT_TRUE(wait_for([] { return !lines("click").empty(); }));
    const json click = lines("click").back();
    // The stand-in fills the screen, so its client area starts at its frame's inner edge.
    const auto [left, top, width, height] = automation::window_rect();
    POINT origin{0, 0};
    HWND hwnd = reinterpret_cast<HWND>(
        static_cast<std::uintptr_t>(automation::find_chat_window()->handle));
    // The transcript gives client coordinates, so the client area's screen origin is added: with
    // an origin at x 4, a click at client x 634 is screen x 638.
    ClientToScreen(hwnd, &origin);
    EXPECT_EQ(click["x"].get<int>() + origin.x, left + 638);
    // Here h is the screen's height, not the window's: with top 0 and a 1024-pixel screen the
    // expected y is 829.
    EXPECT_EQ(click["y"].get<int>() + origin.y, top + h - 195);
    EXPECT_EQ(click["button"], "left");
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    EXPECT_GT(w, 0);
    ASSERT_TRUE(wait_for([] { return !lines("key").empty(); }));
    EXPECT_EQ(lines("key").back()["key"], "Escape");
}

}  // namespace
}  // namespace corvalen
