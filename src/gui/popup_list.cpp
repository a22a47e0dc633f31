/*
 * Builds a drop-down list once as a hidden top-level window, then shows and hides it on demand.
 * post places the window and takes focus and grab; key and pointer bindings lead to move,
 * highlight and pick, and pick writes the variable before unpost hides the window. The row under
 * the highlight is active_, while the disc follows the variable's value, so the two can sit on
 * different rows. The bindings hold `this`, and the owner and the variable are kept by reference,
 * so both must outlive the list.
 */
#include "gui/popup_list.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "gui/render.h"

namespace corvalen::popup_list {

PopupList::PopupList(tk::Widget& owner, std::vector<std::string> choices, tk::Var& variable,
                     Look look)
    : owner_(owner),
      in_(owner.interp()),
      choices_(std::move(choices)),
      variable_(variable),
      look_(std::move(look)) {
    const render::Rgba ground = render::hex_to_rgba(look_.background);
    const render::Rgba active_ground = render::hex_to_rgba(look_.active_background);
    const render::Image disc = render::circle(look_.mark_size, render::hex_to_rgba(look_.mark));
    // The disc is flattened onto its row's ground colour, so each ground needs an image of its
    // own.
    disc_ = render::to_photo(in_, render::over_page(disc, ground));
    // On the highlighted row the disc takes the text's colour, as the ground takes the mark's.
    const render::Image light = render::circle(look_.mark_size,
                                               render::hex_to_rgba(look_.foreground));
    disc_active_ = render::to_photo(in_, render::over_page(light, active_ground));
    // A blank of the disc's size keeps the texts of unmarked rows in line with the marked one.
    no_disc_ = render::to_photo(in_, render::Image(disc.width(), disc.height()));

    top_ = std::make_unique<tk::Widget>(
        owner_, "toplevel",
        std::initializer_list<tk::Arg>{"-background", look_.border, "-borderwidth", 0,
                                       "-highlightthickness", 0, "-takefocus", 0});
    const std::string& top = top_->path();
    in_.call({"wm", "withdraw", top});
    // Keeps the window manager from framing the window; set while it is still withdrawn, before it
    // is first shown.
    in_.call({"wm", "overrideredirect", top, 1});
    try {
        in_.call({"wm", "attributes", top, "-topmost", 1});
    } catch (const tk::Error&) {
    }
    body_ = std::make_unique<tk::Widget>(
        *top_, "frame",
        std::initializer_list<tk::Arg>{"-background", look_.background, "-borderwidth", 0});
    // This padding is the border: the top-level's own background, in the border colour, shows
    // around the body.
    body_->pack({"-padx", look_.border_width, "-pady", look_.border_width});
    for (std::size_t i = 0; i < choices_.size(); ++i) {
        Row r;
        r.frame = std::make_unique<tk::Widget>(
            *body_, "frame",
            std::initializer_list<tk::Arg>{"-background", look_.background, "-borderwidth", 0});
        r.frame->pack({"-fill", "x"});
        r.mark = std::make_unique<tk::Widget>(
            *r.frame, "label",
            std::initializer_list<tk::Arg>{"-image", no_disc_.name(), "-background",
                                           look_.background, "-borderwidth", 0, "-padx", 0, "-pady",
                                           0});
        r.mark->pack({"-side", "left", "-padx", tk::list({look_.pad_x, 0})});
        r.text = std::make_unique<tk::Widget>(
            *r.frame, "label",
            std::initializer_list<tk::Arg>{"-text", choices_[i], "-font", look_.font, "-foreground",
                                           look_.foreground, "-background", look_.background,
                                           "-borderwidth", 0, "-anchor", "w", "-padx", look_.pad_x,
                                           "-pady", look_.pad_y});
        r.text->pack({"-side", "left", "-fill", "x", "-expand", 1});
        const int row = static_cast<int>(i);
        // The labels cover the frame and pointer events go to the widget under the pointer, so all
        // three need the bindings. They capture the index, not the Row, which moves as rows_
        // grows.
        for (tk::Widget* w : {r.frame.get(), r.mark.get(), r.text.get()}) {
            w->bind("<Motion>", [this, row] { highlight(row); });
            w->bind("<ButtonRelease-1>", [this, row] { pick(row); });
        }
        rows_.push_back(std::move(r));
    }
    top_->bind("<Up>", [this] { move(-1); });
    top_->bind("<Down>", [this] { move(1); });
    top_->bind("<Return>", [this] { pick(active_); });
    top_->bind("<KP_Enter>", [this] { pick(active_); });
    top_->bind("<space>", [this] { pick(active_); });
    top_->bind("<Escape>", [this] { unpost(); });
    top_->bind("<Tab>", [this] { unpost(); });
    // With the grab, a press anywhere in the program comes here: outside the list it closes.
    top_->bind("<ButtonPress>", [this](const tk::Event& e) {
        // Presses on rows reach this binding too, hence the bounds test. With x = 100 and a width
        // of 80, 100 to 179 is inside and 180 is outside.
        const int x = top_->winfo("rootx"), y = top_->winfo("rooty");
        if (e.x_root < x || e.y_root < y || e.x_root >= x + top_->winfo("width") ||
            e.y_root >= y + top_->winfo("height"))
            unpost();
    });
    // Another program took the focus.
    top_->bind("<FocusOut>", [this](const tk::Event& e) {
        // Events of child widgets arrive here as well and are ignored, and one pending check is
        // enough.
        if (e.widget != top_->path() || !posted_ || focus_check_) return;
        // Focus may only be passing to another window of this program, so the test waits until
        // idle. Tk's `focus` returns an empty string when no window of the program has it.
        focus_check_ = in_.after_idle([this] {
            focus_check_.reset();
            if (posted_ && in_.call({"focus"}).empty()) unpost();
        });
    });
}

PopupList::~PopupList() {
    // The pending check holds `this` and must not run after the list is gone.
    if (focus_check_) in_.cancel(*focus_check_);
    try {
        if (posted_) in_.call({"grab", "release", top_->path()});
    } catch (const tk::Error&) {
    }
    // Children go before their parents: rows, then body, then the top-level.
    rows_.clear();
    body_.reset();
    top_.reset();
}

std::vector<std::string> PopupList::row_paths() const {
    std::vector<std::string> paths;
    for (const Row& r : rows_) paths.push_back(r.text->path());
    return paths;
}

void PopupList::post(int x, int y, int bottom) {
    const std::string& top = top_->path();
    const std::string chosen = variable_.get();
    int row = choices_.empty() ? -1 : 0;
    // The loop runs to the end, so among equal choices the last one is highlighted.
    for (std::size_t i = 0; i < choices_.size(); ++i)
        if (choices_[i] == chosen) row = static_cast<int>(i);
    posted_ = true;
    active_ = -1;
    show_marks();
    highlight(row);
    // The requested size is only right once Tk has worked out the pending layout.
    in_.update_idletasks();
    const int w = top_->winfo("reqwidth"), h = top_->winfo("reqheight");
    const int screen_w = top_->winfo("screenwidth"), screen_h = top_->winfo("screenheight");
    // Opens upward: with y = 700, h = 150, a screen height of 800 and bottom = 680, the list
    // starts at 530.
    if (y + h > screen_h && bottom >= 0) y = bottom - h;
    // The outer max wins, so a list wider than the screen starts at 0 and runs off the right edge.
    x = std::max(0, std::min(x, screen_w - w));
    y = std::max(0, std::min(y, screen_h - h));
    std::string at = "+";
    at += std::to_string(x);
    at += '+';
    at += std::to_string(y);
    // Placed before it is shown, so that it does not appear elsewhere first; the grab comes last
    // because Tk refuses one on a window that is not viewable.
    in_.call({"wm", "geometry", top, at});
    in_.call({"wm", "deiconify", top});
    in_.call({"raise", top});
    in_.call({"focus", "-force", top});
    try {
        in_.call({"grab", "set", top});
    } catch (const tk::Error&) {
        // Another grab holds the pointer: the list still works from the keyboard.
    }
}

void PopupList::unpost() {
    if (!posted_) return;
    // Cleared first, so that a FocusOut caused by the steps below finds the list closed and does
    // nothing.
    posted_ = false;
    const std::string& top = top_->path();
    try {
        in_.call({"grab", "release", top});
    } catch (const tk::Error&) {
    }
    in_.call({"wm", "withdraw", top});
    try {
        in_.call({"focus", owner_.path()});
    } catch (const tk::Error&) {
    }
}

void PopupList::pick(int row) {
    // Return on an empty list arrives here with -1: nothing is set and the list stays open.
    if (row < 0 || row >= static_cast<int>(choices_.size())) return;
    variable_.set(choices_[static_cast<std::size_t>(row)]);
    unpost();
}

void PopupList::move(int step) {
    const int n = static_cast<int>(choices_.size());
    if (n == 0) return;
    // Adding n keeps the remainder from going negative: with n = 4, up from row 0 gives (0 - 1 +
    // 4) % 4 = 3. With no highlight, Down starts at the first row and Up at the last.
    highlight(active_ < 0 ? (step > 0 ? 0 : n - 1) : (active_ + step + n) % n);
}

void PopupList::highlight(int row) {
    if (row == active_) return;
    const int before = active_;
    // Set before the loop, which compares against it to give the old row the plain ground and the
    // new one the active ground; a -1 on either side is skipped.
    active_ = row;
    for (int r : {before, row}) {
        if (r < 0 || r >= static_cast<int>(rows_.size())) continue;
        const std::string& bg = r == active_ ? look_.active_background : look_.background;
        Row& w = rows_[static_cast<std::size_t>(r)];
        for (tk::Widget* part : {w.frame.get(), w.mark.get(), w.text.get()})
            part->configure({"-background", bg});
    }
    show_marks();
}

void PopupList::show_marks() {
    const std::string chosen = variable_.get();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Compared by text: equal choices are all marked, and a value outside the list marks none.
        const bool marked = choices_[i] == chosen;
        const bool lit = static_cast<int>(i) == active_;
        rows_[i].mark->configure({"-image", !marked ? no_disc_.name()
                                            : lit   ? disc_active_.name()
                                                    : disc_.name()});
    }
}

}  // namespace corvalen::popup_list
