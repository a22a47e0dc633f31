/*
 * Builds the row of three caption buttons and runs their actions. Two of them hand a path to the
 * Opener, and the third shows the Sent view, whose own callback opens the journal file the same
 * way. These opens go through open_or_warn, so a failure ends in a warning box. The click handlers
 * hold a plain pointer to the row, so the row has to live as long as its buttons can be pressed.
 */
#include "gui/file_actions.h"

#include "config.h"
#include "core/prompts_manager.h"
#include "gui/dialog.h"
#include "gui/sent_view.h"
#include "platform/opener.h"
#include "text.h"

namespace corvalen::file_actions {
namespace {

using widgets::scaled;

constexpr int BUTTON_HEIGHT = 28;
constexpr double BUTTON_RADIUS = 8;
constexpr int BUTTON_PAD_X = 12;  // the text from the button's ends
constexpr int BUTTON_GAP = 8;

}  // namespace

Opener system_opener() {
    return [](const std::filesystem::path& target) { return platform::open_path(target); };
}

std::string open_failed_text(const std::filesystem::path& target) {
    return "Corvalen could not open this for you: no program to open it was found, or it is "
           "gone.\n\n" +
           text::path_utf8(target) + "\n\nYou can open it by hand from your file manager.";
}

void open_or_warn(tk::Widget& parent, const Opener& opener, const std::filesystem::path& target) {
    bool opened = false;
    // An empty opener, one that returns false and one that throws all end in the same warning; no
    // exception from the opener reaches the caller.
    try {
        opened = opener && opener(target);
    } catch (...) {
        opened = false;
    }
    if (!opened)
        dialog::show_message(parent, OPEN_FAILED_TITLE, open_failed_text(target),
                             dialog::Kind::Warning);
}

ActionRow::ActionRow(widgets::WidgetSet& made, tk::Widget& parent, tk::Widget& window,
                     std::string_view page_bg, const std::filesystem::path& prompts_file,
                     Opener opener, widgets::FocusRing* ring)
    : window_(window), prompts_file_(prompts_file), opener_(std::move(opener)) {
    if (!opener_) opener_ = system_opener();
    tk::Interp& in = parent.interp();
    const auto& t = config::THEME;
    frame_ = &made.add(parent, "frame", {"-background", page_bg});
    paths_.row = frame_->path();
    const std::string font = widgets::ui_font(in, 9, "bold");
    auto button = [&](const char* caption, void (ActionRow::*action)(), std::string& path) {
        auto& b = made.make<widgets::RoundedButton>(
            *frame_, page_bg, t.field_bg, BUTTON_RADIUS, [this, action] { (this->*action)(); },
            BUTTON_HEIGHT);
        // A caption 70 px wide with an inset of 2, at display scale 1.0, gives 70 + 2 * 12 + 2 * 2
        // = 98.
        const int width = in.call_int({"font", "measure", font, caption}) +
                          2 * scaled(BUTTON_PAD_X) + 2 * b.inset;
        b.configure({"-width", width});
        auto& label = made.add(b.inner, "label",
                               {"-text", caption, "-font", font, "-foreground", t.text,
                                "-background", t.field_bg, "-borderwidth", 0});
        label.place({"-relx", 0.5, "-rely", 0.5, "-anchor", "center"});
        // The label covers the middle of the button and would otherwise take the clicks that land
        // on the caption.
        b.bind_children_clicks({&label});
        b.pack({"-side", "left", "-padx", tk::list({0, scaled(BUTTON_GAP)})});
        if (ring) ring->attach(b, b);
        path = b.path();
    };
    button(EDIT_PROMPTS, &ActionRow::edit_prompts, paths_.edit_button);
    button(OPEN_FOLDER, &ActionRow::open_folder, paths_.folder_button);
    button(SHOW_SENT, &ActionRow::show_sent, paths_.sent_button);
}

// Defined here because the header only declares SentView, and unique_ptr needs the complete type
// to delete it.
ActionRow::~ActionRow() = default;

void ActionRow::edit_prompts() { open_or_warn(window_, opener_, prompts_file_); }

void ActionRow::open_folder() { open_or_warn(window_, opener_, prompts_file_.parent_path()); }

void ActionRow::show_sent() {
    if (sent_ && sent_->is_open()) {
        sent_->raise();
        return;
    }
    // A closed view is destroyed before its successor is built, not after.
    sent_.reset();
    const auto journal = prompts_manager::journal_file_for(prompts_file_);
    // sent_ is read when the callback runs, so the warning appears over the view itself.
    sent_ = std::make_unique<sent_view::SentView>(window_, journal, [this, journal] {
        open_or_warn(sent_ ? sent_->window() : window_, opener_, journal);
    });
}

}  // namespace corvalen::file_actions
