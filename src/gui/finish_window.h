// The finish window: the session's summary, then either an OK button or, when
// sleep after the session was chosen, a 60-second countdown with Cancel, after
// which the computer is put to sleep (core/sleep_mode).
#pragma once

#include <memory>
#include <string>

#include "gui/widgets.h"
#include "tk/tk.h"

namespace corvalen::finish_window {

inline constexpr const char* FINISH_TITLE = "Corvalen - Finished";

// The summary as the window shows it under its heading "Session finished!": without the
// summary's own "Session finished: " at its start ("50 cycles. SendPrompt: 40, ...").
std::string summary_body(const std::string& summary_text);

class FinishWindow;

// Shows the finish window over `root` (UI thread). The caller keeps the result
// for as long as the window may live; dropping it closes the window and stops a
// countdown. `tick_ms` is the countdown's step (one second in the program).
[[nodiscard]] std::shared_ptr<FinishWindow> show_finish_window(tk::Widget& root,
                                                               const std::string& summary_text,
                                                               bool sleep_enabled,
                                                               int tick_ms = 1000);

class FinishWindow : public std::enable_shared_from_this<FinishWindow> {
public:
    ~FinishWindow();
    FinishWindow(const FinishWindow&) = delete;
    FinishWindow& operator=(const FinishWindow&) = delete;

    tk::Widget& window() { return *top_; }
    bool open() const { return open_; }
    // True once Cancel was pressed or the window went away before the end of
    // the countdown: no sleep follows.
    bool cancelled() const { return cancelled_; }
    bool sleep_requested() const { return sleep_requested_; }
    // The countdown label's text ("" without a countdown).
    std::string countdown_text() const;

    // The buttons' actions, as a press runs them.
    void press_ok();
    void press_cancel();

    // Widget paths, for tests and screenshots.
    std::string ok_button_path() const;
    std::string cancel_button_path() const;

private:
    friend std::shared_ptr<FinishWindow> show_finish_window(tk::Widget&, const std::string&, bool,
                                                            int);
    FinishWindow(tk::Widget& root, int tick_ms);
    void build(const std::string& summary_text, bool sleep_enabled);
    void tick(int n);
    void on_destroyed();

    tk::Interp& in_;
    int tick_ms_;
    bool open_ = true;
    bool cancelled_ = false;
    bool sleep_requested_ = false;
    bool ending_ = false;  // the countdown's own end is closing the window
    tk::TimerId timer_ = 0;
    std::unique_ptr<tk::Var> countdown_var_;  // outlives the label showing it
    widgets::WidgetSet made_;                 // the window and its widgets, in the order made
    tk::Widget* top_ = nullptr;
    tk::Widget* button_ = nullptr;
};

}  // namespace corvalen::finish_window
