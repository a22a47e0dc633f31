// The ready notice: a small window over the main window that tells, for a few
// seconds, how many prompts were found, then closes itself and lets the
// application go on (build the HUD and start the session).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace corvalen::ready_notice {

inline constexpr const char* NOTICE_TITLE = "Corvalen";
inline constexpr int CHECK_BADGE_SIZE = 44;

// "Found 1 prompt", "Found 0 prompts", "Found 2 prompts".
std::string found_text(int prompt_count);

// The notice's place: centred on the root (rx, ry, rw, rh), never left of or
// above the screen's origin. Returns "{w}x{h}+{x}+{y}".
std::string notice_geometry(int width, int height, int root_x, int root_y, int root_width,
                            int root_height);

// Sets a window's icon from the program's icon file; every failure is ignored
// (the toolkit's default icon stays).
void set_window_icon(tk::Widget& window);

class ReadyNotice;

// Shows the notice over `root` (UI thread) and, after `seconds`, closes it and
// calls `on_closed` (once, on the UI thread). A close by the window manager
// closes it at once the same way. The caller keeps the result while the notice
// may live; dropping it takes the window down without calling `on_closed`.
// `reading_notes` (one line each, e.g. "Lines 4, 9 read as Windows-1250
// (uncertain)") are shown under the count.
[[nodiscard]] std::shared_ptr<ReadyNotice> show_ready_notice(
    tk::Widget& root, int prompt_count, std::function<void()> on_closed = {}, int seconds = 3,
    const std::vector<std::string>& reading_notes = {});

class ReadyNotice : public std::enable_shared_from_this<ReadyNotice> {
public:
    ~ReadyNotice();
    ReadyNotice(const ReadyNotice&) = delete;
    ReadyNotice& operator=(const ReadyNotice&) = delete;

    tk::Widget& window();
    bool closed() const { return closed_; }
    // The close step: destroys the notice and calls on_closed, the first time only.
    void close();

    // Widget paths, for tests and screenshots.
    std::string content_path() const;
    std::string card_path() const;
    std::string badge_canvas_path() const;
    std::string count_label_path() const;
    // Empty when the notice has no reading notes.
    std::string notes_label_path() const;

private:
    friend std::shared_ptr<ReadyNotice> show_ready_notice(tk::Widget&, int, std::function<void()>,
                                                          int, const std::vector<std::string>&);
    struct Parts;
    ReadyNotice(tk::Widget& root, std::function<void()> on_closed);
    void build(tk::Widget& root, int prompt_count, int seconds,
               const std::vector<std::string>& reading_notes);
    void on_destroyed();

    tk::Interp& in_;
    std::function<void()> on_closed_;
    bool closed_ = false;
    tk::TimerId timer_ = 0;
    std::unique_ptr<Parts> parts_;  // the window and everything in it
};

}  // namespace corvalen::ready_notice
