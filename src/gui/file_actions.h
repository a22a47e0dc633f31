// The program's files one click away: a row of small buttons that open the prompts
// file in the user's editor, the program folder in the file manager, and the list of
// what was sent (the Sent view, with sent.txt one more click away). The settings
// window and the HUD each show one.
//
// UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gui/widgets.h"
#include "tk/tk.h"

namespace corvalen::sent_view {
class SentView;
}

namespace corvalen::file_actions {

// Opens a file or folder; false when it could not be handed over.
using Opener = std::function<bool(const std::filesystem::path&)>;
// The platform's opener (platform::open_path).
Opener system_opener();

inline constexpr const char* EDIT_PROMPTS = "Edit prompts";
inline constexpr const char* OPEN_FOLDER = "Open folder";
inline constexpr const char* SHOW_SENT = "Sent prompts";

inline constexpr const char* OPEN_FAILED_TITLE = "Corvalen - Could not open";
std::string open_failed_text(const std::filesystem::path& target);

// Opens `target`; when the opener fails, a warning box over `parent` says so.
void open_or_warn(tk::Widget& parent, const Opener& opener, const std::filesystem::path& target);

class ActionRow {
public:
    // Builds the row into `parent` (a frame on `page_bg`), unplaced; its widgets go into
    // `made`, which must outlive neither this row's window nor the row's owner's use of it.
    // `ring` (optional) shows the keyboard focus around the buttons. `window` is the
    // top-level the Sent view and the warnings open over. An empty opener: the system's.
    ActionRow(widgets::WidgetSet& made, tk::Widget& parent, tk::Widget& window,
              std::string_view page_bg, const std::filesystem::path& prompts_file,
              Opener opener = {}, widgets::FocusRing* ring = nullptr);
    ~ActionRow();
    ActionRow(const ActionRow&) = delete;
    ActionRow& operator=(const ActionRow&) = delete;

    tk::Widget& frame() { return *frame_; }

    void edit_prompts();
    void open_folder();
    // Shows the Sent view (brought to the front when it is open already).
    void show_sent();
    sent_view::SentView* sent() { return sent_.get(); }

    struct Paths {
        std::string row, edit_button, folder_button, sent_button;
    };
    const Paths& paths() const { return paths_; }

private:
    tk::Widget& window_;
    std::filesystem::path prompts_file_;
    Opener opener_;
    tk::Widget* frame_ = nullptr;
    std::unique_ptr<sent_view::SentView> sent_;
    Paths paths_;
};

}  // namespace corvalen::file_actions
