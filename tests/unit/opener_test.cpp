// The platform's opener: the opener program gets the target as its one argument, never
// through a shell, and is not waited for.
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "temp_files.h"

namespace corvalen::platform {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;

namespace fs = std::filesystem;

TEST(Opener, TheTargetIsTheOpenersOneArgumentAsItIs) {
    TempDir dir;
    // A stand-in opener that writes down each argument it got, one a line.
    const fs::path opener = dir / "stand-in opener";
    const fs::path record = dir / "asked.txt";
    write_bytes(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"" +
                            record.string() + ".tmp\" && mv \"" + record.string() + ".tmp\" \"" +
                            record.string() + "\"\n");
    fs::permissions(opener, fs::perms::owner_all);
    // A name a shell would take apart: spaces, quotes, a command substitution.
    const fs::path target = dir / "Prompts $(touch pwned) 'and' \"so\"; on.txt";
    write_bytes(target, "a prompt\n");
    ASSERT_TRUE(open_path(target, opener.string()));
    for (int i = 0; i < 1000 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_bytes(record), target.string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(Opener, NothingToOpenOrNoOpenerIsSaidSo) {
    TempDir dir;
    write_bytes(dir / "Promt.txt", "");
    EXPECT_FALSE(open_path(dir / "missing.txt", "true"));
    EXPECT_FALSE(open_path(dir / "Promt.txt", (dir / "no such opener").string()));
    EXPECT_TRUE(open_path(dir.path, "true")) << "a folder opens too";
}

}  // namespace
}  // namespace corvalen::platform
