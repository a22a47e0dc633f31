// Sleep after the session: the countdown's text and the system sleep itself
// (through the platform's desktop). The window that shows the countdown is
// gui/finish_window.
#pragma once

#include <string>

namespace corvalen::sleep_mode {

// "Computer will go to sleep in {n} sec."
std::string countdown_text_for(int seconds);

// Puts the computer to sleep through platform::desktop(); every failure is
// swallowed.
void system_sleep();

}  // namespace corvalen::sleep_mode
