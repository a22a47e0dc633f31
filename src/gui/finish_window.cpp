/*
 * Shows the session's summary in a topmost window with one button, and can count down to putting
 * the computer to sleep. show_finish_window creates the object and then calls build, which either
 * stops at an OK button or starts tick, which reschedules itself until it reaches zero. Cancel, or
 * the window's destruction, stops the pending timer. The callbacks hold weak pointers, so they
 * neither keep the window alive nor touch it once it is gone.
 */
#include "gui/finish_window.h"

#include "config.h"
#include "core/sleep_mode.h"
#include "gui/widgets.h"
#include "tk/tk_native.h"

namespace corvalen::finish_window {

using sleep_mode::countdown_text_for;

std::string summary_body(const std::string& summary_text) {
    // The heading says it already.
    constexpr std::string_view lead = "Session finished: ";
    // Only a lead at position 0 is cut. A text that is nothing but the lead is returned whole, so
    // the label is not left blank.
    if (summary_text.rfind(lead, 0) == 0 && summary_text.size() > lead.size())
        return summary_text.substr(lead.size());
    return summary_text;
}

FinishWindow::FinishWindow(tk::Widget& root, int tick_ms)
    : in_(root.interp()), tick_ms_(tick_ms < 1 ? 1 : tick_ms) {
    const auto& t = config::THEME;
    top_ = &made_.add(root, "toplevel", {"-bg", t.bg});
}

std::shared_ptr<FinishWindow> show_finish_window(tk::Widget& root, const std::string& summary_text,
                                                 bool sleep_enabled, int tick_ms) {
    // The shared_ptr must own the object before build runs: weak_from_this gives an empty pointer
    // until then, and the callbacks would do nothing. The constructor is private, which rules out
    // make_shared.
    std::shared_ptr<FinishWindow> w(new FinishWindow(root, tick_ms));
    w->build(summary_text, sleep_enabled);
    return w;
}

void FinishWindow::build(const std::string& summary_text, bool sleep_enabled) {
    const auto& t = config::THEME;
    const std::string top = top_->path();
    in_.call({"wm", "title", top, FINISH_TITLE});
    using widgets::scaled;
    in_.call(
        {"wm", "geometry", top, std::to_string(scaled(400)) + "x" + std::to_string(scaled(230))});
    in_.call({"wm", "attributes", top, "-topmost", 1});
    // Missing or unreadable icon: the toolkit's default icon stays.
    tk::native::set_window_icon(*top_, config::ICON_FILE, config::ICON_PNG_FILE);

    // A window that goes away by any other road than the countdown's end (the
    // window manager's close, the main window closing) takes the countdown with it.
    std::weak_ptr<FinishWindow> weak = weak_from_this();
    top_->bind("<Destroy>", [weak, top](const tk::Event& e) {
        // Tk also runs a toplevel's bindings for events of the widgets inside it, so the
        // destruction of a label or button has to be filtered out.
        if (e.widget != top) return;
        if (auto self = weak.lock()) self->on_destroyed();
    });

    made_
        .add(*top_, "label",
             {"-text", "Session finished!", "-fg", t.accent, "-bg", t.bg, "-font",
              widgets::ui_font(in_, 13, "bold")})
        .pack({"-pady", tk::list({scaled(15), scaled(5)})});

    made_
        .add(*top_, "label",
             {"-text", summary_body(summary_text), "-fg", t.text, "-bg", t.bg, "-wraplength",
              scaled(360), "-justify", "center", "-font", widgets::ui_font(in_, 9)})
        .pack({"-pady", tk::list({scaled(5), scaled(5)})});

    if (!sleep_enabled) {
        button_ = &made_.add(*top_, "button",
                             {"-text", "OK", "-bg", t.accent, "-fg", t.text, "-relief", "flat",
                              "-padx", scaled(20)});
        button_->configure({"-command", button_->command([weak] {
                                if (auto self = weak.lock()) self->press_ok();
                            })});
        tk::native::plain_button_look(*button_, t.accent, t.text);
        button_->pack({"-pady", tk::list({scaled(15), scaled(15)})});
        return;
    }

    // Created only in countdown mode, so its presence also tells the other methods which mode the
    // window is in.
    countdown_var_ = std::make_unique<tk::Var>(in_,
                                               countdown_text_for(config::SLEEP_COUNTDOWN_SEC));
    made_
        .add(*top_, "label",
             {"-textvariable", countdown_var_->name(), "-fg", t.danger, "-bg", t.bg, "-font",
              widgets::ui_font(in_, 10, "bold")})
        .pack({"-pady", tk::list({scaled(10), scaled(10)})});

    button_ = &made_.add(
        *top_, "button",
        {"-text", "Cancel", "-bg", t.slate, "-fg", t.text, "-relief", "flat", "-padx", scaled(20)});
    button_->configure({"-command", button_->command([weak] {
                            if (auto self = weak.lock()) self->press_cancel();
                        })});
    tk::native::plain_button_look(*button_, t.slate, t.text);
    button_->pack({"-pady", tk::list({scaled(5), scaled(5)})});

    tick(config::SLEEP_COUNTDOWN_SEC);
}

// Shows n and books the next step. Starting from 3 it shows 3, 2 and 1, and the sleep comes three
// intervals after the start.
void FinishWindow::tick(int n) {
    // This timer has fired, so its id must not be cancelled later.
    timer_ = 0;
    if (cancelled_) return;
    if (n <= 0) {
        // Set before destroy, whose <Destroy> event leads to on_destroyed; without the flag that
        // would record the countdown's own end as a cancellation.
        ending_ = true;
        open_ = false;
        top_->destroy();
        sleep_requested_ = true;
        sleep_mode::system_sleep();
        return;
    }
    countdown_var_->set(countdown_text_for(n));
    std::weak_ptr<FinishWindow> weak = weak_from_this();
    timer_ = in_.after(tick_ms_, [weak, n] {
        if (auto self = weak.lock()) self->tick(n - 1);
    });
}

void FinishWindow::on_destroyed() {
    open_ = false;
    if (ending_) return;
    // Closing a window without a countdown is not a cancellation, so OK leaves cancelled_ false.
    if (countdown_var_ && !sleep_requested_) cancelled_ = true;
    if (timer_) {
        in_.cancel(timer_);
        timer_ = 0;
    }
}

void FinishWindow::press_ok() {
    open_ = false;
    top_->destroy();
}

void FinishWindow::press_cancel() {
    cancelled_ = true;
    open_ = false;
    // The timer goes before the window does, so on_destroyed finds none left to cancel.
    if (timer_) {
        in_.cancel(timer_);
        timer_ = 0;
    }
    top_->destroy();
}

std::string FinishWindow::countdown_text() const {
    return countdown_var_ ? countdown_var_->get() : std::string();
}

std::string FinishWindow::ok_button_path() const {
    // The condition groups as (countdown_var_ || !button_). button_ holds either OK or Cancel, so
    // at most one of the two path methods returns a path.
    return countdown_var_ || !button_ ? std::string() : button_->path();
}

std::string FinishWindow::cancel_button_path() const {
    return countdown_var_ && button_ ? button_->path() : std::string();
}

FinishWindow::~FinishWindow() {
    // By now the weak pointers have expired and on_destroyed can no longer be reached through the
    // binding, so a pending timer is cancelled here.
    if (timer_) in_.cancel(timer_);
}

}  // namespace corvalen::finish_window
