// What tests, tools and benchmarks reset between the desktops they hand the
// macros: the process-wide state of core/automation, as a new process has it.
#pragma once

namespace corvalen::automation {

// Empties the cache so that the next get_dpi_scale() asks again.
void reset_dpi_scale_cache();
// Forgets what earlier macros left in the message box and whether the check was off,
// as for a new desktop.
void reset_delivery_state();

}  // namespace corvalen::automation
