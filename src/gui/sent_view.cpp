// The Sent view.
#include "gui/sent_view.h"

#include <algorithm>
#include <cstdio>

#include "config.h"
#include "tk/tk_native.h"

namespace corvalen::sent_view {
namespace {

using widgets::scaled;

// Distances in pixels at display scale 1.0 (shown scaled).
constexpr int CONTENT_PAD_X = 20, CONTENT_PAD_Y = 18;
constexpr int LIST_CHARS = 64;  // the list's width, in average characters
constexpr int LIST_LINES = 16;  // its height in lines, where the screen has room
// The floor for the shortening in place(): a list of this many lines stays so even if the window
// is still too tall for the work area.
constexpr int MIN_LIST_LINES = 4;
constexpr int TEXT_WRAP = 460;
constexpr int BUTTON_HEIGHT = 34;
constexpr double BUTTON_RADIUS = 10;
constexpr int BUTTON_PAD_X = 16;

std::string str(std::string_view s) { return std::string(s); }

}  // namespace

// Builds the line above the list from the number of records read and whether older ones were
// dropped. No records gives NOTHING_SENT; three records with none left out give "3 prompts sent,
// newest first."
std::string caption_text(const sent_journal::Recent& recent) {
    const std::size_t n = recent.records.size();
    if (n == 0) return NOTHING_SENT;
    if (recent.older_left_out)
        return "The latest " + std::to_string(n) +
               " prompts sent, newest first. sent.txt holds every one.";
    if (n == 1) return "1 prompt sent.";
    return std::to_string(n) + " prompts sent, newest first.";
}

// Builds the whole window hidden, fills the list, and lets place() size, position and show it. The
// journal's records are read once, here, so prompts sent later do not appear in a view that is
// already open.
SentView::SentView(tk::Widget& parent, const std::filesystem::path& journal,
                   std::function<void()> open_journal)
    : in_(parent.interp()),
      recent_(sent_journal::recent_records(journal)),
      open_journal_(std::move(open_journal)) {
    const auto& t = config::THEME;
    const std::string bg = str(t.bg), bg2 = str(t.bg_secondary);

    // Built while withdrawn, so that it first shows complete and in its place.
    top_ = &made_.add(parent, "toplevel", {"-bg", bg});
    const std::string w = top_->path();
    paths_.window = w;
    in_.call({"wm", "withdraw", w});
    in_.call({"wm", "title", w, WINDOW_TITLE});
    in_.call({"wm", "resizable", w, 0, 0});
    tk::native::set_window_icon(*top_, config::ICON_FILE, config::ICON_PNG_FILE);
    // Replaces Tk's default for the window's close button, which would destroy the window. close()
    // only withdraws it, so the widgets live until the destructor. Tk calls the command later by
    // name, hence the member that keeps it.
    close_command_ = in_.command([this] { close(); });
    in_.call({"wm", "protocol", w, "WM_DELETE_WINDOW", close_command_.name()});

    tk::Widget& content = made_.add(*top_, "frame", {"-bg", bg});
    content.pack({"-fill", "both", "-expand", 1, "-padx", scaled(CONTENT_PAD_X), "-pady",
                  scaled(CONTENT_PAD_Y)});
    // Made before the list and the buttons, which attach themselves to it as they are built.
    ring_ = std::make_unique<widgets::FocusRing>(content, t.accent);

    // The logo and the window's name; what the list holds under it.
    tk::Widget& header = made_.add(content, "frame", {"-bg", bg});
    header.pack({"-fill", "x", "-pady", tk::list({0, scaled(10)})});
    made_.make<widgets::LogoBadge>(header, t.bg, t.accent, t.bg).pack({"-side", "left"});
    made_
        .add(header, "label",
             {"-text", "Sent prompts", "-font", widgets::ui_font(in_, 12, "bold"), "-fg", t.text,
              "-bg", bg, "-borderwidth", 0})
        .pack({"-side", "left", "-padx", tk::list({scaled(10), 0})});
    tk::Widget& caption = made_.add(content, "label",
                                    {"-text", caption_text(recent_), "-font",
                                     widgets::ui_font(in_, 9), "-fg", t.text_muted, "-bg", bg,
                                     "-justify", "left", "-anchor", "w", "-wraplength",
                                     scaled(TEXT_WRAP), "-borderwidth", 0});
    caption.pack({"-fill", "x", "-pady", tk::list({0, scaled(10)})});
    paths_.caption = caption.path();

    // The list in a card, its scroll bar at the right.
    auto& card = made_.make<widgets::RoundedCard>(content, t.bg_secondary, t.bg, 12);
    card.pack({"-fill", "both", "-expand", 1});
    // The list and its bar are gridded into card.inner, so this padding is what keeps them off the
    // card's rounded edge.
    card.pad_inner(scaled(6), scaled(6));
    const std::string font = widgets::ui_font(in_, 9);
    // Width and height count characters and lines, not pixels, so the window's size follows the
    // font. A zero insertion width hides the caret, and an explicit takefocus of 1 keeps the list
    // in the Tab order although fill_list() disables it.
    tk::Widget& list = made_.add(card.inner, "text",
                                 {"-width",
                                  LIST_CHARS,
                                  "-height",
                                  LIST_LINES,
                                  "-wrap",
                                  "word",
                                  "-font",
                                  font,
                                  "-bg",
                                  bg2,
                                  "-fg",
                                  t.text,
                                  "-borderwidth",
                                  0,
                                  "-highlightthickness",
                                  0,
                                  "-relief",
                                  "flat",
                                  "-padx",
                                  scaled(8),
                                  "-pady",
                                  scaled(6),
                                  "-cursor",
                                  "arrow",
                                  "-insertwidth",
                                  0,
                                  "-takefocus",
                                  1,
                                  "-selectbackground",
                                  t.accent,
                                  "-selectforeground",
                                  t.bg,
                                  "-inactiveselectbackground",
                                  t.slate,
                                  "-exportselection",
                                  0,
                                  "-spacing3",
                                  scaled(6)});
    // fill_list() and place() reach the list through this pointer, so it has to be set before
    // either runs.
    list_ = &list;
    paths_.list = list.path();
    tk::Widget& bar = made_.add(card.inner, "scrollbar",
                                {"-orient",
                                 "vertical",
                                 "-command",
                                 tk::list({list.path(), "yview"}),
                                 "-width",
                                 scaled(10),
                                 "-borderwidth",
                                 0,
                                 "-highlightthickness",
                                 0,
                                 "-relief",
                                 "flat",
                                 "-troughcolor",
                                 bg2,
                                 "-background",
                                 t.slate,
                                 "-activebackground",
                                 t.text_muted,
                                 "-takefocus",
                                 0});
    // An option the scroll bar refuses must not end the construction; the bar then keeps its
    // default look.
    try {
        bar.configure({"-elementborderwidth", 0});  // X11 draws the bar itself
    } catch (const tk::Error&) {
    }
    // The second half of a two-way link: the bar moves the list through yview, and the list
    // reports its visible part through set. It can only be made once both widgets exist.
    list.configure({"-yscrollcommand", tk::list({bar.path(), "set"})});
    paths_.scrollbar = bar.path();
    list.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
    bar.grid({"-row", 0, "-column", 1, "-sticky", "ns", "-padx", tk::list({scaled(2), 0})});
    // Only column 0 and row 0 have weight, so spare room goes to the list and the bar keeps its
    // width.
    in_.call({"grid", "columnconfigure", card.inner.path(), 0, "-weight", 1});
    in_.call({"grid", "rowconfigure", card.inner.path(), 0, "-weight", 1});
    ring_->attach(list, list);
    fill_list();

    // The list scrolls by the keyboard as by the wheel. It is only read: the text widget's
    // own bindings (which move an insertion point and scroll back to it) are left out.
    const std::string l = list.path();
    // The tag left out is the class, Text. The window's tag must stay, as it brings the Escape
    // binding below to the list, and "all" carries Tk's Tab traversal.
    in_.call({"bindtags", l, tk::list({l, w, "all"})});
    // Makes a handler that runs one yview command: for Prior it is "yview scroll -1 pages" on the
    // list. The words are copied into a vector because the array behind an initializer_list is
    // gone by the time a key is pressed.
    auto scroll = [this, l](std::initializer_list<tk::Arg> how) {
        return [this, l, words = std::vector<tk::Arg>(how)] {
            std::vector<tk::Arg> call{l, "yview"};
            call.insert(call.end(), words.begin(), words.end());
            in_.call(std::span<const tk::Arg>(call));
        };
    };
    list.bind("<Up>", scroll({"scroll", -1, "units"}));
    list.bind("<Down>", scroll({"scroll", 1, "units"}));
    list.bind("<Prior>", scroll({"scroll", -1, "pages"}));
    list.bind("<Next>", scroll({"scroll", 1, "pages"}));
    list.bind("<Home>", scroll({"moveto", 0}));
    list.bind("<End>", scroll({"moveto", 1}));
    list.bind("<Button-4>", scroll({"scroll", -3, "units"}));  // the wheel on X11
    list.bind("<Button-5>", scroll({"scroll", 3, "units"}));
    // Only the sign of delta counts, so each event moves three lines whatever its size: 120
    // scrolls up three, -120 down three.
    list.bind("<MouseWheel>", [this, l](const tk::Event& e) {
        in_.call({l, "yview", "scroll", e.delta > 0 ? -3 : 3, "units"});
    });
    // Focus on a click normally comes from the Text class bindings, which the list no longer has.
    list.bind("<Button-1>", [this, l] { in_.call({"focus", l}); });

    // Open sent.txt (when there is one) and Close, at the right.
    tk::Widget& buttons = made_.add(content, "frame", {"-bg", bg});
    buttons.pack({"-fill", "x", "-pady", tk::list({scaled(14), 0})});
    const std::string bold = widgets::ui_font(in_, 10, "bold");
    // Adds one button to the row, joins it to the focus ring and returns its widget path.
    auto button = [&](const char* caption_text, std::string_view color, std::string_view fg,
                      std::function<void()> command) -> std::string {
        auto& b = made_.make<widgets::RoundedButton>(buttons, bg, color, BUTTON_RADIUS,
                                                     std::move(command), BUTTON_HEIGHT);
        // The width is the text plus padding and inset on both sides. At scale 1.0, a text of 40
        // pixels with an inset of 2 gives 40 + 32 + 4 = 76.
        b.configure({"-width", in_.call_int({"font", "measure", bold, caption_text}) +
                                   2 * scaled(BUTTON_PAD_X) + 2 * b.inset});
        auto& label = made_.add(b.inner, "label",
                                {"-text", caption_text, "-font", bold, "-foreground", fg,
                                 "-background", color, "-borderwidth", 0});
        label.place({"-relx", 0.5, "-rely", 0.5, "-anchor", "center"});
        // The label lies on top of the button and gets the mouse events itself, so its clicks have
        // to be passed on.
        b.bind_children_clicks({&label});
        b.pack({"-side", "right", "-padx", tk::list({scaled(8), scaled(4)}), "-pady", scaled(4)});
        ring_->attach(b, b);
        return b.path();
    };
    // Packing is from the right, so the button made first stands rightmost. Tk's Tab order follows
    // the stacking order, which starts as the order of creation; that is why the other button is
    // lowered beneath this one further down.
    paths_.close_button = button(CLOSE, t.field_bg, t.text, [this] { close(); });
    // With an error_code, exists() reports a failure as false instead of throwing. The button is
    // then left out and its path stays empty, which the stacking step checks.
    std::error_code ec;
    if (std::filesystem::exists(journal, ec))
        paths_.open_button = button(OPEN_JOURNAL, t.accent, t.bg, [this] {
            // Calls a copy, so the callable stays alive to its end even if running it destroys
            // this view. An empty function is skipped.
            if (auto open = open_journal_) open();
        });
    // Tab goes list, Open sent.txt, Close, as read.
    if (!paths_.open_button.empty()) in_.call({"lower", paths_.open_button});

    // Escape closes it wherever the focus is in it.
    in_.bind(w, "<Escape>", [this](const tk::Event&) { close(); });

    // Comes last because it measures the finished contents and then shows the window.
    place(parent);
}

// close() goes first, so that open_ is false and a late Map event does nothing. The focus ring is
// dropped before the widgets it was attached to. No exception may leave a destructor, hence the
// catch-all around unbind.
SentView::~SentView() {
    close();
    try {
        in_.unbind(paths_.window, "<Escape>");
    } catch (...) {
    }
    ring_.reset();
    made_.clear();
}

// Writes the records in their given order, one paragraph each. It must run once, while the text is
// still editable.
void SentView::fill_list() {
    const auto& t = config::THEME;
    const std::string l = list_->path();
    const std::string font = widgets::ui_font(in_, 9);
    // A prompt's wrapped lines start under its first character, right of the time.
    const int indent = in_.call_int({"font", "measure", font, "0000-00-00 00:00:00"}) + scaled(12);
    in_.call({l, "tag", "configure", "time", "-foreground", t.text_muted});
    in_.call({l, "tag", "configure", "prompt", "-lmargin2", indent});
    // The tab stop equals the margin of the wrapped lines, so both start in one column: a time 120
    // pixels wide at scale 1.0 puts it at 132.
    in_.call({l, "configure", "-tabs", tk::list({indent})});
    for (const auto& r : recent_.records) {
        in_.call({l, "insert", "end", r.time, "time", "\t" + r.prompt + "\n", "prompt"});
    }
    // Every record ends in a line feed and the text widget keeps a final one of its own, so
    // without this an empty line would follow the last prompt.
    if (!recent_.records.empty()) in_.call({l, "delete", "end - 1 chars"});  // the last LF
    // Has to stay the last step: a disabled text widget ignores inserts and deletes from code as
    // well as from the keyboard.
    in_.call({l, "configure", "-state", "disabled"});
}

// Centred over the parent's window when it is on screen, else on the work area; the list
// as many lines shorter as the work area needs; inside the work area either way.
void SentView::place(tk::Widget& parent) {
    const std::string w = top_->path();
    // Tk works out requested sizes when idle; without this pass the heights read below would be
    // out of date.
    in_.update_idletasks();
    const platform::ScreenRect area = widgets::work_area(*top_);
    // This window is still withdrawn, so the frame's extent is taken from the parent.
    const auto [frame_w, frame_h] = widgets::frame_extent(parent);
    // Drops one line at a time until window and frame fit. With 20-pixel lines, a request of 400,
    // a frame of 30 and an area 300 high, it stops at 9 lines: 260 + 30 fits, while 10 lines would
    // need 310.
    for (int lines = LIST_LINES;
         lines > MIN_LIST_LINES && top_->winfo("reqheight") + frame_h > area.height;) {
        list_->configure({"-height", --lines});
        // The new list height reaches reqheight only after another idle pass; without it the loop
        // would go on to the minimum.
        in_.update_idletasks();
    }
    const int width = top_->winfo("reqwidth"), height = top_->winfo("reqheight");
    const std::string parent_top = in_.call({"winfo", "toplevel", parent.path()});
    const bool over_parent = in_.call_int({"winfo", "viewable", parent_top}) == 1;
    widgets::Placement p{width, height, area.left + (area.width - width) / 2,
                         area.top + (area.height - height) / 2};
    if (over_parent) {
        // The offset is negative when this window is wider than the parent's: 500 over a parent
        // 300 wide at x = 100 gives 100 - 100 = 0. fit_into() below deals with a result outside
        // the area.
        p.x = in_.call_int({"winfo", "rootx", parent_top}) +
              (in_.call_int({"winfo", "width", parent_top}) - width) / 2;
        p.y = in_.call_int({"winfo", "rooty", parent_top}) +
              (in_.call_int({"winfo", "height", parent_top}) - height) / 2;
    }
    p = widgets::fit_into(area, p, frame_w, frame_h);
    char position[48];
    std::snprintf(position, sizeof position, "+%d+%d", p.x, p.y);
    // Only a position is set, so the window keeps the size its contents ask for. A negative
    // coordinate gives a form such as "+-8+10", which Tk reads as 8 pixels left of the origin.
    in_.call({"wm", "geometry", w, std::string_view(position)});
    // Tk hides a transient window along with its master, so the tie is made only to a parent that
    // is on screen.
    if (over_parent) in_.call({"wm", "transient", w, parent_top});
    in_.call({"wm", "deiconify", w});
    // Above the windows it opens over, which stay on top.
    in_.call({"wm", "attributes", w, "-topmost", 1});
    const std::string l = list_->path();
    // Taking the focus may fail this early; the Map handler below tries again.
    try {
        in_.call({"focus", "-force", l});
    } catch (const tk::Error&) {
    }
    // Once the window itself is on screen (not each of its children), the list takes the
    // keyboard.
    top_->bind("<Map>", [this, l, w](const tk::Event& e) {
        if (!open_ || e.widget != w) return;
        try {
            in_.call({"focus", "-force", l});
        } catch (const tk::Error&) {
        }
    });
}

// Brings an open view back to the front with the list focused. After close() it does nothing, so
// it cannot reopen a view.
void SentView::raise() {
    if (!open_) return;
    try {
        in_.call({"wm", "deiconify", paths_.window});
        in_.call({"raise", paths_.window});
        in_.call({"focus", "-force", paths_.list});
    } catch (const tk::Error&) {
    }
}

// Hides the window and may be called repeatedly: from the button, Escape, the window manager and
// the destructor. The widgets are left in place, so a handler of one of them can call this without
// destroying the widget it runs for.
void SentView::close() {
    if (!open_) return;
    // Cleared before the Tk call, so a nested close() returns at once and the view counts as
    // closed even if withdrawing fails.
    open_ = false;
    try {
        in_.call({"wm", "withdraw", paths_.window});
    } catch (const tk::Error&) {
    }
}

}  // namespace corvalen::sent_view
