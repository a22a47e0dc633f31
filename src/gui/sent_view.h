// The Sent view: the journal's records (sent.txt), newest first, each with the time it
// was sent, in a window of the program's look. It scrolls by the wheel, the scroll
// bar and the keyboard (arrows, Page Up/Down, Home/End); Escape closes it; a button
// opens sent.txt itself.
//
// UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/sent_journal.h"
#include "gui/widgets.h"
#include "tk/tk.h"

namespace corvalen::sent_view {

inline constexpr const char* WINDOW_TITLE = "Corvalen - Sent prompts";
inline constexpr const char* OPEN_JOURNAL = "Open sent.txt";
inline constexpr const char* CLOSE = "Close";
inline constexpr const char* NOTHING_SENT =
    "Nothing sent yet. Each prompt a session sends is listed here, with the time it was sent.";

// The line above the list: how many records it shows.
std::string caption_text(const sent_journal::Recent& recent);

class SentView {
public:
    // Opens the view over `parent`'s window with the journal's latest records;
    // `open_journal` is the button's command (shown only when the journal exists).
    SentView(tk::Widget& parent, const std::filesystem::path& journal,
             std::function<void()> open_journal);
    ~SentView();
    SentView(const SentView&) = delete;
    SentView& operator=(const SentView&) = delete;

    bool is_open() const { return open_; }
    void close();
    // Brings the open view to the front, with the keyboard focus on the list.
    void raise();
    tk::Widget& window() { return *top_; }
    const sent_journal::Recent& recent() const { return recent_; }

    struct Paths {
        std::string window, caption, list, scrollbar, open_button, close_button;
    };
    const Paths& paths() const { return paths_; }

private:
    void fill_list();
    void place(tk::Widget& parent);

    tk::Interp& in_;
    sent_journal::Recent recent_;
    std::function<void()> open_journal_;
    bool open_ = true;
    widgets::WidgetSet made_;
    tk::Widget* top_ = nullptr;
    tk::Widget* list_ = nullptr;
    std::unique_ptr<widgets::FocusRing> ring_;
    tk::Command close_command_;
    Paths paths_;
};

}  // namespace corvalen::sent_view
