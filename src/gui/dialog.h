// Message boxes in the program's own look: the dark theme, a badge with the kind's glyph, the
// text with long lines broken between words and file paths after their separators, and one
// OK button that has the keyboard focus. Enter, Escape, the button and the window's close
// button all close it. Modal over its parent while the parent is on screen.
//
//   dialog::show_message(root, "Corvalen - Nothing to run", text, dialog::Kind::Warning);
//
// UI thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gui/widgets.h"
#include "tk/tk.h"

namespace corvalen::dialog {

enum class Kind { Error, Warning };

// The text as the box shows it: each line wider than `width` pixels in `font` broken into
// lines that end after a space, or, inside a file path, after a separator ("/" or "\\"), so
// that no word or name is cut; only a single word wider than a line is cut where it reaches
// the width. Lines are joined with "\n".
std::string wrap_message(tk::Interp& in, const std::string& font, std::string_view text, int width);

// One open message box. Made, it is on screen (above `parent`, which takes no input while the
// box is open when `parent` is shown); wait() returns when it has been closed.
class MessageBox {
public:
    MessageBox(tk::Widget& parent, std::string_view title, std::string_view text, Kind kind);
    ~MessageBox();
    MessageBox(const MessageBox&) = delete;
    MessageBox& operator=(const MessageBox&) = delete;

    // Handles events until the box is closed.
    void wait();
    void close();
    bool open() const { return open_; }

    const std::string& title() const { return title_; }
    const std::string& text() const { return text_; }  // as given, before wrapping

    // The box that is open now (the last opened), or none; for tests.
    static MessageBox* current();

    // Widget paths, for tests.
    struct Paths {
        std::string window, message, ok_button;
    };
    const Paths& paths() const { return paths_; }

private:
    tk::Interp& in_;
    std::string title_, text_;
    bool open_ = true;
    std::string previous_focus_;
    std::string grabbed_;  // the window holding the grab while the box is open
    widgets::WidgetSet made_;
    std::unique_ptr<widgets::FocusRing> ring_;
    tk::Command close_command_;
    Paths paths_;
    MessageBox* outer_ = nullptr;  // the box that was current before this one
};

// Opens a box and returns when it has been closed.
void show_message(tk::Widget& parent, std::string_view title, std::string_view text, Kind kind);

}  // namespace corvalen::dialog
