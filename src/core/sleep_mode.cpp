#include "core/sleep_mode.h"

#include "platform/desktop.h"

namespace corvalen::sleep_mode {

std::string countdown_text_for(int seconds) {
    return "Computer will go to sleep in " + std::to_string(seconds) + " sec.";
}

void system_sleep() {
    try {
        platform::desktop().system_sleep();
    } catch (...) {
        // No backend or a failing request: the computer stays awake, silently.
    }
}

}  // namespace corvalen::sleep_mode
