// A drop-down list of choices drawn by the program itself, in the window's colours.
//
// Where the toolkit's menu is the system's own popup (Windows), the system draws its frame
// around it (under Wine, a thick white 3D one). This list is a borderless top-level window
// instead: a border of the look's colour and width, one row per choice, the chosen one
// marked by a disc. Up and Down move the highlight (wrapping), Return or Space picks, Escape
// or Tab closes; a click on a row picks it, a click anywhere else closes. Picking sets the
// variable; closing gives the keyboard focus back to the owner.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace corvalen::popup_list {

struct Look {
    std::string font;
    std::string background, foreground;  // rows
    std::string active_background;       // the highlighted row
    std::string mark;                    // the chosen row's disc
    std::string border;
    int border_width = 1;
    int pad_x = 6, pad_y = 2;  // around each row's text
    int mark_size = 6;         // the disc's diameter
};

class PopupList {
public:
    // `owner` receives the focus back; the list lives in a top-level window of its own.
    PopupList(tk::Widget& owner, std::vector<std::string> choices, tk::Var& variable, Look look);
    ~PopupList();
    PopupList(const PopupList&) = delete;
    PopupList& operator=(const PopupList&) = delete;

    // Shows the list with its top-left corner at (x, y) on the screen, the chosen row (or
    // the first) highlighted, with the keyboard focus and the pointer grab. Where it would
    // pass the screen's bottom edge it ends at `bottom` instead (when given), and it is kept
    // inside the screen.
    void post(int x, int y, int bottom = -1);
    void unpost();
    bool posted() const { return posted_; }
    // The highlighted row, -1 when none.
    int active() const { return active_; }
    // Sets the variable to the row's choice and closes.
    void pick(int row);

    // Paths, for tests: the top-level window and each row's text.
    const std::string& path() const { return top_->path(); }
    std::vector<std::string> row_paths() const;

private:
    void highlight(int row);
    void show_marks();
    void move(int step);

    tk::Widget& owner_;
    tk::Interp& in_;
    std::vector<std::string> choices_;
    tk::Var& variable_;
    Look look_;
    tk::Photo disc_, disc_active_, no_disc_;
    std::unique_ptr<tk::Widget> top_, body_;
    struct Row {
        std::unique_ptr<tk::Widget> frame, mark, text;
    };
    std::vector<Row> rows_;
    int active_ = -1;
    bool posted_ = false;
    std::optional<tk::TimerId> focus_check_;
};

}  // namespace corvalen::popup_list
