// A test's way into a rewrite of the prompts file, between the read and the
// rename, where an editor's save would land.
#pragma once

#include <functional>

namespace corvalen::prompts_manager {

// Called in every rewrite just before the file is compared with what was read
// (right before the rename); tests edit the file there as an editor would.
// Returns the previous hook.
std::function<void()> set_before_rename_hook(std::function<void()> hook);

}  // namespace corvalen::prompts_manager
