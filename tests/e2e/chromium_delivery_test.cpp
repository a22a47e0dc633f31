// Delivery seen against Debian's Chromium: the chat page's window is minimised in the
// middle of a prompt. The macro brings it back, but Chromium may take no key until its
// box is clicked: the prompt must then not count as sent, and the next action clicks
// into the box, empties it and types the command again. A prompt is in sent.txt
// exactly when the page got it whole, and no key reaches another window.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chat_page.h"
#include "core/automation.h"
#include "core/automation_testing.h"
#include "core/prompts_manager.h"
#include "platform/x11/x11_desktop.h"
#include "temp_files.h"
#include "x11_support.h"
#include "xvfb.h"

namespace corvalen::testing {
namespace {

using platform::x11::X11Desktop;

// The X11 backend with a hook before the n-th typed character.
class Disturbed : public platform::Desktop {
public:
    // Both the test and the automation layer share this object. Calls pass straight through to the
    // one X11Desktop, apart from type_char, which counts first, and system_sleep, which does
    // nothing.
    explicit Disturbed(std::shared_ptr<X11Desktop> inner) : d_(std::move(inner)) {}
    // n starts at 1 and counts type_char calls since construction, over all prompts, retypes and
    // commands, not per prompt. There is one slot: a second call replaces the first hook.
    void before_char(int n, std::function<void()> fn) {
        at_ = n;
        hook_ = std::move(fn);
    }
    int typed() const { return typed_; }

    std::vector<platform::WindowInfo> list_windows() override { return d_->list_windows(); }
    bool activate(platform::WindowHandle w) override { return d_->activate(w); }
    bool restore(platform::WindowHandle w) override { return d_->restore(w); }
    std::optional<platform::WindowHandle> active_window() override { return d_->active_window(); }
    void claim_window(platform::WindowHandle w) override { d_->claim_window(w); }
    void click(int x, int y, platform::MouseButton b) override { d_->click(x, y, b); }
    std::pair<int, int> screen_size() override { return d_->screen_size(); }
    platform::Capture capture(int l, int t, int w, int h) override {
        return d_->capture(l, t, w, h);
    }
    platform::Capture capture_window(platform::WindowHandle win, int l, int t, int w,
                                     int h) override {
        return d_->capture_window(win, l, t, w, h);
    }
    std::optional<std::pair<int, int>> pointer() override { return d_->pointer(); }
    std::vector<platform::ScreenRect> monitors() override { return d_->monitors(); }
    void key_press(platform::Key k) override { d_->key_press(k); }
    void key_release(platform::Key k) override { d_->key_release(k); }
    void type_char(char32_t cp) override {
        // The count goes up before the comparison, so the hook runs on the typing thread while
        // character n is still unsent, and that character follows once the hook returns. The count
        // only rises, so a hook set once runs at most once.
        if (++typed_ == at_ && hook_) hook_();
        d_->type_char(cp);
    }
    void end_typing() override { d_->end_typing(); }
    bool needs_lent_key(char32_t cp) override { return d_->needs_lent_key(cp); }
    std::size_t lend_keys(std::u32string_view chars) override { return d_->lend_keys(chars); }
    double keymap_settle_seconds() override { return d_->keymap_settle_seconds(); }
    bool layout_per_window() override { return d_->layout_per_window(); }
    std::optional<int> horizontal_dpi() override { return d_->horizontal_dpi(); }
    std::optional<std::uint64_t> keyboard_layout(platform::WindowHandle w) override {
        return d_->keyboard_layout(w);
    }
    bool request_layout(platform::WindowHandle w, std::uint32_t layout) override {
        return d_->request_layout(w, layout);
    }
    platform::Clock& clock() override { return d_->clock(); }
    // Not forwarded, so that a test run can't suspend the machine.
    void system_sleep() override {}

private:
    std::shared_ptr<X11Desktop> d_;
    // The count is at least 1 when compared, so -1 matches no character until before_char sets a
    // place.
    int at_ = -1;
    std::function<void()> hook_;
    int typed_ = 0;
};

std::vector<std::string> journal(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::istringstream in(test::read_bytes(file));
    // Keeps what follows the first tab: "12\tfox" gives "fox". A line without a tab stays whole,
    // because npos + 1 wraps to 0.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find('\t') + 1));
    return out;
}

// Clears the process-wide desktop on each way out of the test, including the early return of a
// failed ASSERT. It is declared after the Xvfb, so it runs while the X server is still up.
struct DesktopGuard {
    ~DesktopGuard() { platform::set_desktop(nullptr); }
};

TEST(ChromiumDelivery, PromptMinimisedMidwayCountsAsSentOnlyOnceThePageGotItWhole) {
    if (!chromium_available()) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps)";
    }
    setenv("LC_ALL", "C.UTF-8", 1);
    Xvfb x({.window_manager = true});
    ASSERT_TRUE(wait_for_window_manager(x));
    DesktopGuard guard;
    TempDir dir;
    // The browser's files get a directory of their own, apart from Promt.txt and sent.txt.
    const auto profile = dir.path / "profile";
    std::filesystem::create_directories(profile);
    ChatPage page(x, profile);
    ASSERT_TRUE(wait_until([&] { return page.ready() > 0; }, 120))
        << "chromium did not load the page";

    auto desk = std::make_shared<Disturbed>(std::make_shared<X11Desktop>());
    platform::set_desktop(desk);
    // This state is global to the process, so it is reset for the new display before the first
    // lookup and prompt.
    automation::reset_dpi_scale_cache();
    automation::reset_delivery_state();
    std::optional<platform::WindowInfo> chat;
    ASSERT_TRUE(wait_until(
        [&] {
            // Each poll looks again, and only a window with the page's exact title ends the wait.
            // The handle found here is the one activated and later minimised.
            chat = automation::find_chat_window();
            return chat && chat->title == ChatPage::TITLE;
        },
        60));
    ASSERT_TRUE(wait_until([&] { return desk->activate(chat->handle); }, 60));
    // An active window is not enough: typing starts only after the page itself has reported focus.
    ASSERT_TRUE(wait_until([&] { return page.focused() > 0; }, 60));

    const std::vector<std::string> prompts = {"a red fox in the snow at dawn",
                                              "a lighthouse on a cliff in a storm",
                                              "an old harbour with wooden boats"};
    const auto file = dir.path / "Promt.txt";
    {
        std::string text;
        for (const auto& p : prompts) text += p + "\n";
        test::write_bytes(file, text);
    }
    // The second prompt's window is minimised after its sixth character.
    const int at = static_cast<int>(8 + prompts[0].size() + 8 + 6);
    // The place is 8 + 29 + 8 + 6 = 51, 8 being the length of "/imagine". The first message and
    // the second command make 45 characters, so the hook runs with five characters of the second
    // prompt typed, ahead of its sixth.
    desk->before_char(at, [&] {
        // With --sync xdotool returns only once the window is minimised, so the next character
        // meets a window that is already gone.
        x.run({"xdotool", "windowminimize", "--sync", std::to_string(chat->handle)});
    });

    // The session's bookkeeping: a prompt leaves the file for the journal only when its
    // macro is done.
    std::vector<automation::MacroResult> results;
    // Three prompts need three finished macros; the other five cycles leave room for retries, and
    // the bound ends the test if a prompt never gets through.
    for (int cycle = 0; cycle < 8; ++cycle) {
        const auto prompt = prompts_manager::peek_next_prompt(file);
        if (!prompt) break;
        const auto r = automation::send_prompt(*prompt, 0.3);
        results.push_back(r);
        // Any other result leaves the prompt in the file, where a later cycle can pick it up
        // again.
        if (r == automation::MacroResult::Done) {
            prompts_manager::remove_sent_prompt(*prompt, file);
            prompts_manager::record_sent_prompt(*prompt, file);
        }
    }
    // Without this the test could pass with the window never minimised.
    ASSERT_GE(desk->typed(), at) << "the disturbance never came";
    // The result is not checked here: if messages are missing after 20 seconds, the comparisons
    // below fail and show which.
    wait_until([&] { return page.sent().size() >= prompts.size(); }, 20);

    std::vector<std::string> got_whole;
    for (const auto& s : page.sent()) {
        // A whole message is the command and prompt joined without a space, as in "/imaginean old
        // harbour with wooden boats". Half a prompt, or two run together, matches none and fails.
        bool whole = false;
        for (const auto& p : prompts)
            if (s == "/imagine" + p) {
                got_whole.push_back(p);
                whole = true;
            }
        EXPECT_TRUE(whole) << "the page got a mangled message: " << s;
    }
    // Order and repeats count: a prompt journalled but not received, or received twice and
    // journalled once, makes the lists differ.
    EXPECT_EQ(journal(dir.path / "sent.txt"), got_whole);
    EXPECT_EQ(got_whole, prompts);
    EXPECT_EQ(prompts_manager::read_prompts_text(file), "");
    int undone = 0;
    // Adds 1 for each result other than Done. The number is only reported, since the test sets no
    // fixed count of failed tries.
    for (auto r : results) undone += r != automation::MacroResult::Done;
    RecordProperty("actions", static_cast<int>(results.size()));
    RecordProperty("undone", undone);
    RecordProperty("page_got", static_cast<int>(page.sent().size()));
    std::printf("actions %zu, not done %d, messages the page got %zu, sent.txt %zu\n",
                results.size(), undone, page.sent().size(), journal(dir.path / "sent.txt").size());
    // The disturbance must not have led the automation to give up its delivery check.
    EXPECT_FALSE(automation::delivery_check_off());
}

}  // namespace
}  // namespace corvalen::testing
