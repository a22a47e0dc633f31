// Message boxes in the program's own look.
#include "gui/dialog.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "config.h"
#include "tk/tk_native.h"

namespace corvalen::dialog {
namespace {

using widgets::scaled;

// Distances in pixels at display scale 1.0 (shown scaled).
constexpr int CONTENT_PAD_X = 20, CONTENT_PAD_Y = 18;
constexpr int MESSAGE_WIDTH = 380;  // where the message's lines break
constexpr int BADGE_SIZE = 30;
constexpr int BUTTON_WIDTH = 96, BUTTON_HEIGHT = 34;
constexpr double BUTTON_RADIUS = 10;

// Head of a chain of boxes linked through outer_, innermost first. It doesn't own them: the
// constructor puts a box in and the destructor takes it out.
MessageBox* current_box = nullptr;

std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The pieces of a line, each ending at a place it may break: after a space, or after a
// separator of a path.
std::vector<std::string> break_pieces(std::string_view line) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    // The pieces joined together give the line back byte for byte. A run of spaces stays whole at
    // the end of its piece: "see  C:/a/b.txt" gives "see  ", "C:/", "a/", "b.txt". Searching bytes
    // is enough, as no byte of a multi-byte UTF-8 character equals a space or a slash.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool next_is_space = i + 1 < line.size() && line[i + 1] == ' ';
        if ((line[i] == ' ' && !next_is_space) || line[i] == '/' || line[i] == '\\') {
            pieces.emplace_back(line.substr(from, i + 1 - from));
            from = i + 1;
        }
    }
    if (from < line.size()) pieces.emplace_back(line.substr(from));
    return pieces;
}

}  // namespace

// Greedy filling, one source line at a time: pieces are added to the current line while Tk
// measures it as fitting, and the piece that would overflow starts the next one. Empty lines fit
// and are kept, so a text ending in "\n" ends with an empty line here too.
std::string wrap_message(tk::Interp& in, const std::string& font, std::string_view text,
                         int width) {
    auto fits = [&](const std::string& s) {
        return in.call_int({"font", "measure", font, s}) <= width;
    };
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (fits(std::string(line))) {
            lines.emplace_back(line);
        } else {
            std::string cur;
            for (const std::string& piece : break_pieces(line)) {
                std::string longer = cur;
                longer.append(piece);
                // Measured without trailing spaces, so a word whose following space alone passes
                // the width still stays on this line. An empty line takes any piece; the loop
                // below then cuts it if need be.
                if (!cur.empty() && !fits(trim_right(std::move(longer)))) {
                    lines.push_back(trim_right(cur));
                    cur.clear();
                }
                cur += piece;
                // A single word wider than a line: cut where it reaches the width, between
                // two characters (at least one character a line).
                while (!fits(trim_right(cur))) {
                    std::size_t cut = 0;
                    // Looks for the longest prefix that fits, skipping UTF-8 continuation bytes
                    // (10xxxxxx) so that no character is split. With room for four characters,
                    // "abcdefghij" gives the lines "abcd" and "efgh", and "ij" stays in cur for
                    // the next piece to join.
                    for (std::size_t i = 1; i < cur.size(); ++i) {
                        if ((static_cast<unsigned char>(cur[i]) & 0xC0) == 0x80) continue;
                        if (!fits(cur.substr(0, i))) break;
                        cut = i;
                    }
                    // Not even the first character fits: it is taken whole with its continuation
                    // bytes, so each round shortens cur.
                    if (cut == 0) {
                        cut = 1;
                        while (cut < cur.size() &&
                               (static_cast<unsigned char>(cur[cut]) & 0xC0) == 0x80)
                            ++cut;
                    }
                    // Only one character is left and it is too wide. It stays as it is, since
                    // cutting again would never end.
                    if (cut >= cur.size()) break;
                    lines.push_back(cur.substr(0, cut));
                    cur.erase(0, cut);
                }
            }
            lines.push_back(trim_right(cur));
        }
        if (end == std::string_view::npos) break;
        // This may equal text.size() after a final "\n"; substr accepts that and gives an empty
        // line.
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

MessageBox::MessageBox(tk::Widget& parent, std::string_view title, std::string_view text, Kind kind)
    : in_(parent.interp()), title_(title), text_(text) {
    const auto& theme = config::THEME;
    const std::string bg(theme.bg), accent(theme.accent);
    try {
        // Kept for close() to give the focus back. If the call fails, the path stays empty and
        // close() leaves the focus alone.
        previous_focus_ = in_.call({"focus"});
    } catch (const tk::Error&) {
    }

    // Built while withdrawn, so that it first shows complete and in its place.
    tk::Widget& top = made_.add(parent, "toplevel", {"-bg", bg});
    const std::string& w = top.path();
    paths_.window = w;
    in_.call({"wm", "withdraw", w});
    in_.call({"wm", "title", w, title_});
    in_.call({"wm", "resizable", w, 0, 0});
    tk::native::set_window_icon(top, config::ICON_FILE, config::ICON_PNG_FILE);
    // Replaces Tk's default for the window's close button, which destroys the window at once; this
    // way the widgets last until the destructor.
    close_command_ = in_.command([this] { close(); });
    in_.call({"wm", "protocol", w, "WM_DELETE_WINDOW", close_command_.name()});

    tk::Widget& content = made_.add(top, "frame", {"-bg", bg});
    content.pack({"-fill", "both", "-expand", 1, "-padx", scaled(CONTENT_PAD_X), "-pady",
                  scaled(CONTENT_PAD_Y)});

    // The kind's badge beside the message.
    tk::Widget& row = made_.add(content, "frame", {"-bg", bg});
    row.pack({"-fill", "x"});
    // The kinds differ in colour only; the glyph is the same for both.
    const config::ColorPair colors = config::BADGE_COLORS.at(kind == Kind::Error ? "coral"
                                                                                 : "amber");
    made_.make<widgets::IconBadge>(row, "warning", colors.bg, colors.fg, bg, BADGE_SIZE)
        .pack({"-side", "left", "-anchor", "n"});
    const std::string font = widgets::ui_font(in_, 10);
    tk::Widget& message = made_.add(row, "label",
                                    {"-text", wrap_message(in_, font, text_, scaled(MESSAGE_WIDTH)),
                                     "-font", font, "-foreground", theme.text, "-background", bg,
                                     "-justify", "left", "-anchor", "nw", "-borderwidth", 0,
                                     "-padx", 0, "-pady", 0});
    message.pack({"-side", "left", "-anchor", "n", "-padx", tk::list({scaled(12), 0})});
    paths_.message = message.path();

    // OK at the right, in the accent colour, with the keyboard focus.
    tk::Widget& buttons = made_.add(content, "frame", {"-bg", bg});
    buttons.pack({"-fill", "x", "-pady", tk::list({scaled(16), 0})});
    auto& ok = made_.make<widgets::RoundedButton>(
        buttons, bg, accent, BUTTON_RADIUS, [this] { close(); }, BUTTON_HEIGHT);
    ok.configure({"-width", scaled(BUTTON_WIDTH)});
    ok.pack({"-side", "right", "-padx", tk::list({0, scaled(4)}), "-pady", scaled(4)});
    tk::Widget& ok_text = made_.add(ok.inner, "label",
                                    {"-text", "OK", "-font", widgets::ui_font(in_, 10, "bold"),
                                     "-foreground", bg, "-background", accent, "-borderwidth", 0});
    ok_text.place({"-relx", 0.5, "-rely", 0.5, "-anchor", "center"});
    ok.bind_children_clicks({&ok_text});
    paths_.ok_button = ok.path();
    ring_ = std::make_unique<widgets::FocusRing>(content, theme.accent);
    ring_->attach(ok, ok);

    // Escape and Enter close it wherever the focus is in it (Enter on OK presses OK).
    for (const char* key : {"<Escape>", "<Return>", "<KP_Enter>"})
        in_.bind(w, key, [this](const tk::Event&) { close(); });

    // Centred over the parent when it is on screen, else on the work area; inside the work
    // area either way.
    in_.update_idletasks();
    // The requested size, because the window is still withdrawn and has no real one yet. It is up
    // to date only after the idle tasks above have run the geometry managers.
    const int width = top.winfo("reqwidth"), height = top.winfo("reqheight");
    const platform::ScreenRect area = widgets::work_area(top);
    const bool over_parent = in_.call_int({"winfo", "viewable", parent.path()}) == 1;
    widgets::Placement p{width, height, area.left + (area.width - width) / 2,
                         area.top + (area.height - height) / 2};
    if (over_parent) {
        // The difference is negative when the box is wider than the parent: with the parent at 100
        // and 300 wide, a box of 460 gets 100 + (-160) / 2 = 20. fit_into gets the result
        // afterwards.
        p.x = parent.winfo("rootx") + (parent.winfo("width") - width) / 2;
        p.y = parent.winfo("rooty") + (parent.winfo("height") - height) / 2;
    }
    // Measured on the parent, as the box itself has not been shown yet.
    const auto [frame_w, frame_h] = widgets::frame_extent(parent);
    p = widgets::fit_into(area, p, frame_w, frame_h);
    char position[48];
    // The "+" stays before a negative number: "+-5" is 5 pixels left of the screen's left edge,
    // while "-5" would count from the right edge. No size is given, so the window keeps the one it
    // requests.
    std::snprintf(position, sizeof position, "+%d+%d", p.x, p.y);
    in_.call({"wm", "geometry", w, std::string_view(position)});
    // Only with a visible parent: a transient window takes over its master's state, so a withdrawn
    // parent would keep the box hidden.
    if (over_parent) {
        in_.call({"wm", "transient", w, in_.call({"winfo", "toplevel", parent.path()})});
    }
    tk::native::deiconify_drawn(top);
    in_.call({"wm", "attributes", w, "-topmost", 1});

    // Once on screen: the focus on OK, and the parent's windows take no input.
    const std::string ok_path = ok.path();
    // A binding on a toplevel also fires for the widgets inside it, so this can run several times;
    // grabbed_ makes it take the grab once. The paths are copied because the handler outlives the
    // constructor.
    top.bind("<Map>", [this, w, ok_path] {
        // A Map event handled after close() must not take a grab, as nothing would release it.
        if (!open_) return;
        try {
            in_.call({"focus", "-force", ok_path});
            if (grabbed_.empty()) {
                in_.call({"grab", "set", w});
                grabbed_ = w;
            }
        } catch (const tk::Error&) {
        }
    });
    // Done last, so a constructor that throws leaves current_box as it was.
    outer_ = current_box;
    current_box = this;
}

MessageBox::~MessageBox() {
    // First of all, while the window still exists, to release the grab and return the focus. Does
    // nothing if the box is already closed.
    close();
    if (current_box == this) current_box = outer_;
    for (const char* key : {"<Escape>", "<Return>", "<KP_Enter>"}) {
        try {
            // The handlers hold this box's address, so they go before it does. Nothing may escape
            // a destructor, hence the catch of everything.
            in_.unbind(paths_.window, key);
        } catch (...) {
        }
    }
    // Cleared here rather than with the members, because close_command_ would be destroyed before
    // made_ while the window still names it.
    made_.clear();
}

// Handlers run inside this loop and may open another box; this call then returns only after the
// inner wait() has, even if this box was closed first.
void MessageBox::wait() {
    while (open_) in_.do_one_event(true);
}

void MessageBox::close() {
    if (!open_) return;
    // Set before the Tk calls, so that a second close() started by one of them returns at once.
    open_ = false;
    // The widgets go with the object (a binding of theirs may be running now).
    try {
        if (!grabbed_.empty()) in_.call({"grab", "release", grabbed_});
        in_.call({"wm", "withdraw", paths_.window});
        // The widget that had the focus may have been destroyed while the box was open.
        if (!previous_focus_.empty() && in_.call_int({"winfo", "exists", previous_focus_}) == 1)
            in_.call({"focus", previous_focus_});
    } catch (const tk::Error&) {
    }
    grabbed_.clear();
}

MessageBox* MessageBox::current() {
    // A closed box stays current_box until it is destroyed, hence the check.
    return current_box && current_box->open() ? current_box : nullptr;
}

// Events are handled meanwhile, so the program's state may have changed when this returns.
void show_message(tk::Widget& parent, std::string_view title, std::string_view text, Kind kind) {
    MessageBox box(parent, title, text, kind);
    box.wait();
}

}  // namespace corvalen::dialog
