/*
 * Checks the file functions of the platform layer on real files in temporary folders: atomic
 * replacement, appended lines, stamps and digests, settled reads and the removal of stale
 * temporary files. Replacement tests pass their conditions in ReplaceOptions and then look at the
 * returned flag, the bytes and the number of folder entries, which gives away a leftover temporary
 * file. Timing cases use a process-wide hook called at file operations, so an editor's save lands
 * at a chosen step; the hook has to be put back afterwards. Permission and kill cases run in
 * forked children, whose exit status brings the outcome back to the test process.
 */
#include "platform/file_io.h"
#include "temp_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
namespace platform = corvalen::platform;

namespace {

using corvalen::test::TempDir;
using corvalen::test::write_bytes;

std::string read_bytes(const fs::path& p) { return platform::read_file(p); }

// Counts what lies directly in the folder, hidden names included, so temporary files starting with
// a dot are seen too.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

unsigned long own_pid() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

}  // namespace

TEST(FileIo, StillCurrentSaysNoAndNothingIsReplaced) {
    TempDir dir;
    const fs::path file = dir.path / "Promt.txt";
    write_bytes(file, "old");
    platform::ReplaceOptions o;
    int asked = 0;
    // The callback has the last word before the swap: false makes the call return false and drop
    // the new text, without an exception. The count shows it is asked once and not polled.
    o.still_current = [&] {
        ++asked;
        return false;
    };
    EXPECT_FALSE(platform::replace_file_atomically(file, "new", o));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(read_bytes(file), "old");
    EXPECT_EQ(entries(dir.path), 1u) << "no temporary file left";
    o.still_current = [] { return true; };
    EXPECT_TRUE(platform::replace_file_atomically(file, "new", o));
    EXPECT_EQ(read_bytes(file), "new");
}

TEST(FileIo, AppendLineAddsOneFlushedLineEach) {
    TempDir dir;
    const fs::path file = dir.path / "sent.txt";
    platform::append_line(file, "first \xC3\xA9");
    platform::append_line(file, "second");
    EXPECT_EQ(read_bytes(file), "first \xC3\xA9\nsecond\n");
    // The parent folder is not created on the way; a missing one is an error for the caller.
    EXPECT_THROW(platform::append_line(dir.path / "missing" / "sent.txt", "x"),
                 fs::filesystem_error);
}

TEST(FileIo, StampTellsVersionsApart) {
    TempDir dir;
    const fs::path file = dir.path / "f";
    EXPECT_FALSE(platform::file_stamp(file).exists);
    write_bytes(file, "abc");
    const auto a = platform::file_stamp(file);
    EXPECT_TRUE(a.exists);
    EXPECT_EQ(a.size, 3u);
    EXPECT_EQ(platform::file_stamp(file), a);
    // One more byte changes the size, so the stamps differ even where the file system's clock is
    // too coarse to separate two quick writes.
    write_bytes(file, "abcd");
    EXPECT_NE(platform::file_stamp(file), a);
}

TEST(FileIo, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
    TempDir dir;
    const fs::path file = dir.path / "Promt.txt";
    write_bytes(file, "old text");
    // Pids no process has: the highest ones (Linux caps at 2^22; Windows pids
    // are multiples of 4 far below).
    const fs::path dead = platform::temp_path_for(file, 4294967292UL, 3);
    // This file carries the pid of the running test, so it counts as a write in progress and has
    // to survive the clean-up.
    const fs::path live = platform::temp_path_for(file, own_pid(), 0);
    write_bytes(dead, "partial");
    write_bytes(live, "being written");
    // Both names end in .tmp and start with a dot, yet do not fit the scheme of temp_path_for. The
    // clean-up must leave such files to whoever made them.
    write_bytes(dir.path / ".hidden.tmp", "not ours");
    write_bytes(dir.path / ".Promt.txt.x.1.tmp", "not ours");
    EXPECT_EQ(platform::remove_stale_temp_files(dir.path), 1u);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(dir.path / ".hidden.tmp"));
    EXPECT_TRUE(fs::exists(dir.path / ".Promt.txt.x.1.tmp"));
    EXPECT_EQ(read_bytes(file), "old text");
    // A folder that does not exist gives a count of 0, not an exception.
    EXPECT_EQ(platform::remove_stale_temp_files(dir.path / "missing"), 0u);
}

#ifdef _WIN32
TEST(FileIoPermissions, AReadOnlyFileIsNotReplaced) {
    TempDir dir;
    const fs::path file = dir.path / "Promt.txt";
    write_bytes(file, "keep me");
    // On Windows, taking away the write permissions sets the file's read-only attribute.
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    try {
        platform::replace_file_atomically(file, "new");
        ADD_FAILURE() << "replaced a read-only file";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1(), file);
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(read_bytes(file), "keep me");
    EXPECT_EQ(entries(dir.path), 1u);
}
#endif

#ifndef _WIN32

namespace {

constexpr uid_t NOBODY = 65534;

// Runs `body` in a child process as an ordinary user (root ignores file modes):
// as nobody when this process is root, else as the user itself. The child's
// exit status carries the result; failed checks print to standard error.
void as_ordinary_user(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group has to go first: once setuid has given up root, setgid would be refused. Exit
        // status 3 marks a child that could not change user, apart from 1 for a failed body.
        if (::geteuid() == 0 && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(3);
        bool ok = false;
        // An exception must not leave the child's copy of the stack, or it would unwind into the
        // test runner and go on running tests in a second process. For the same reason the child
        // ends with _exit, which skips exit handlers and the flushing of inherited stdio buffers.
        try {
            ok = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "unexpected: %s\n", e.what());
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // These ASSERT lines leave just this function, not the test that called it. A child killed by
    // a signal has no exit status, so WIFEXITED is looked at before WEXITSTATUS.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Hands the condition back so that checks can be chained with &&; the chain stops at the first
// failure, which is then the one printed. Standard error is used because a gtest failure recorded
// in the child would not reach the parent's results.
bool check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "check failed: %s\n", what);
    return ok;
}

// A folder the ordinary user of as_ordinary_user owns.
void give_away(const fs::path& p) {
    // Without root the folder already belongs to the user who runs the body, and nothing has to
    // change.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(p.c_str(), NOBODY, NOBODY), 0);
    }
}

}  // namespace

TEST(FileIoPermissions, AReadOnlyFileIsNotReplacedBehindItsPermission) {
    TempDir dir;
    const fs::path folder = dir.path / "Corvalen";
    fs::create_directories(folder);
    // Both levels change owner, so that the child can reach the inner folder as NOBODY and create
    // files in it.
    give_away(dir.path);
    give_away(folder);
    const fs::path file = folder / "Promt.txt";
    // The folder stays writable and just the file is 0444. A rename needs rights on the folder
    // alone, so it would succeed here; the replacement has to look at the file's own mode and
    // refuse.
    as_ordinary_user([&] {
        write_bytes(file, "keep me");
        ::chmod(file.c_str(), 0444);
        try {
            platform::replace_file_atomically(file, "new");
            return check(false, "replaced a read-only file");
        } catch (const fs::filesystem_error& e) {
            const std::string what = e.what();
            return check(e.code() == std::errc::permission_denied, "permission denied") &&
                   check(e.path1() == file, "names the file") &&
                   check(what.find("read-only") != std::string::npos, "says read-only") &&
                   check(read_bytes(file) == "keep me", "file kept") &&
                   check(entries(folder) == 1, "no temporary file");
        }
    });
}

TEST(FileIoPermissions, AFolderWithoutWriteAccessIsNamedNotTheTemporaryFile) {
    TempDir dir;
    const fs::path folder = dir.path / "Corvalen";
    fs::create_directories(folder);
    give_away(dir.path);
    give_away(folder);
    const fs::path file = folder / "Promt.txt";
    // Here the file is writable, but a folder with mode 0555 takes no new entry, so the temporary
    // file cannot be made. The error is expected to carry the folder, as the temporary name would
    // mean nothing to the user.
    as_ordinary_user([&] {
        write_bytes(file, "keep me");
        ::chmod(folder.c_str(), 0555);
        try {
            platform::replace_file_atomically(file, "new");
            return check(false, "replaced in a read-only folder");
        } catch (const fs::filesystem_error& e) {
            const std::string what = e.what();
            return check(e.path1() == folder, "names the folder") &&
                   check(what.find(".tmp") == std::string::npos, "no temporary file named") &&
                   check(what.find("write access") != std::string::npos, "says what is needed") &&
                   check(read_bytes(file) == "keep me", "file kept");
        }
    });
}

TEST(FileIoPermissions, ARewriteKeepsOwnerGroupAndMode) {
    // Giving the file to NOBODY and then replacing it as another user takes root; a swapped-in
    // file would otherwise end up owned by root.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can write another user's file";
    TempDir dir;
    const fs::path file = dir.path / "Promt.txt";
    write_bytes(file, "old");
    ASSERT_EQ(::chown(file.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    platform::replace_file_atomically(file, "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY);
    EXPECT_EQ(st.st_gid, NOBODY);
    // The mask 07777 keeps the permission bits with set-user-ID, set-group-ID and sticky, and
    // drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_bytes(file), "new");
}

// A save that lands while the file is replaced, at each step of the swap: what
// was swapped out is compared with the version read, and the save is put back.
TEST(FileIo, ASaveDuringTheReplacementIsPutBack) {
    struct Case {
        const char* name;
        platform::FileOp at;
        bool in_place;  // through a descriptor opened before the swap, else by rename
    };
    // Rename is reported before the swap, Renamed after it, and Remove before the swapped-out file
    // goes. A writer holding a descriptor still reaches the old file after the swap, since a
    // descriptor follows the file and not its name.
    const std::vector<Case> cases = {
        {"in place, just before the swap", platform::FileOp::Rename, true},
        {"by rename, just before the swap", platform::FileOp::Rename, false},
        {"in place, into the file swapped out", platform::FileOp::Renamed, true},
        {"in place, after it was compared", platform::FileOp::Remove, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir.path / "Promt.txt";
        write_bytes(file, "the version read\n");
        // Read once it had held still (a save after it has another time stamp).
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(5));
        const platform::Expected read{platform::file_stamp(file), "the version read\n"};
        // An editor that has the file open already, as one that saves in place does.
        const int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // The hook holds references to fd and c from this loop pass, so it must be replaced by the
        // previous one before they go out of scope. An empty error_code lets the operation carry
        // on.
        auto previous = platform::set_file_op_hook([&](platform::FileOp op, const fs::path&) {
            if (op == c.at) {
                if (c.in_place) {
                    // Both texts are 17 bytes long, so the size cannot give the save away.
                    EXPECT_EQ(::pwrite(fd, "THE USER'S SAVE!\n", 17, 0), 17);  // the same size
                } else {
                    write_bytes(dir.path / "editor.swp", "the user's save by rename\n");
                    fs::rename(dir.path / "editor.swp", file);
                }
            }
            return std::error_code();
        });
        platform::ReplaceOptions o;
        o.expected = &read;
        EXPECT_FALSE(platform::replace_file_atomically(file, "the program's text\n", o)) << c.name;
        platform::set_file_op_hook(previous);
        ::close(fd);
        EXPECT_EQ(read_bytes(file),
                  c.in_place ? "THE USER'S SAVE!\n" : "the user's save by rename\n")
            << c.name;
        // One entry means that the temporary file, the swapped-out version and editor.swp are all
        // gone.
        EXPECT_EQ(entries(dir.path), 1u) << c.name << ": nothing left beside it";
    }
    // Undisturbed, the same replacement lands, and is known as this process's own.
    TempDir dir;
    const fs::path file = dir.path / "Promt.txt";
    write_bytes(file, "the version read\n");
    const platform::Expected read{platform::file_stamp(file), "the version read\n"};
    platform::ReplaceOptions o;
    o.expected = &read;
    EXPECT_TRUE(platform::replace_file_atomically(file, "the program's text\n", o));
    EXPECT_EQ(read_bytes(file), "the program's text\n");
    EXPECT_EQ(entries(dir.path), 1u);
    EXPECT_TRUE(
        platform::same_version(platform::file_stamp(file), platform::last_written_stamp(file)));
}

// A version whose bytes are no longer kept is told by their digest: a young save
// of the same size with the same time stamp is not the version read.
TEST(FileIo, ADigestStandsForTheBytesOfTheVersionRead) {
    const std::string bytes = "the version read, long enough for a few stripes of the digest\n";
    const auto digest = platform::content_digest(bytes);
    // Feeding the text in pieces must give the digest of the whole, wherever the pieces meet. For
    // these 62 bytes the cuts run 0, 7, 14 up to 56, and at cut 0 the first piece is empty.
    for (std::size_t cut = 0; cut <= bytes.size(); cut += 7) {
        platform::ContentDigest pieces;
        pieces.add(std::string_view(bytes).substr(0, cut));
        pieces.add(std::string_view(bytes).substr(cut, 3));
        // substr throws when its start lies past the end, so min holds cut + 3 at the length if
        // the text is ever changed to one where a cut falls in the last two bytes.
        pieces.add(std::string_view(bytes).substr(std::min(cut + 3, bytes.size())));
        EXPECT_EQ(pieces.value(), digest) << "cut at " << cut;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string other = bytes;
        // Flipping the lowest bit is the smallest change a byte can have, and it must show at all
        // positions.
        other[i] ^= 1;
        EXPECT_NE(platform::content_digest(other), digest) << "byte " << i;
    }
    // An added zero byte counts as well, so the digest cannot treat the end of the text as if it
    // were zero padding.
    EXPECT_NE(platform::content_digest(bytes + '\0'), digest);

    for (const bool saved : {true, false}) {
        TempDir dir;
        const fs::path file = dir.path / "Promt.txt";
        write_bytes(file, bytes);
        const auto stamp = platform::file_stamp(file);
        const auto written = fs::last_write_time(file);
        // The save changes the first letter from t to T, keeps the length and sets the old time
        // back. The ASSERT below confirms that the stamps really match, which leaves the digest as
        // the one thing that can tell the two versions apart.
        if (saved) {
            std::string other = bytes;
            other[0] = 'T';
            write_bytes(file, other);
            fs::last_write_time(file, written);
        }
        ASSERT_TRUE(platform::same_version(platform::file_stamp(file), stamp));
        // The bytes are left empty, so the comparison has to rest on the stamp and the digest.
        const platform::Expected read{stamp, {}, false, digest};
        platform::ReplaceOptions o;
        o.expected = &read;
        EXPECT_EQ(platform::replace_file_atomically(file, "the program's text\n", o), !saved);
        EXPECT_EQ(read_bytes(file)[0], saved ? 'T' : 't');
    }
}

// A file read while an editor is between two blocks of its save, the stamp the same
// before and after the read, is not taken: the look after a quiet time sees the
// next block, and the file is read again once whole.
TEST(FileIo, AFileStillBeingWrittenIsNotTakenForTheFile) {
    TempDir dir;
    const fs::path file = dir.path / "Promt.txt";
    write_bytes(file, "the old text of the file, long enough\n");
    int fd = -1;
    int stamps = 0;
    auto previous = platform::set_file_op_hook([&](platform::FileOp op, const fs::path&) {
        // The first open triggers the editor: O_TRUNC drops the old text and 8 bytes of the new
        // one go in. fd keeps its number after the close below, so the later open for the second
        // read does not start another save.
        if (op == platform::FileOp::Open && fd < 0) {
            fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
            EXPECT_EQ(::write(fd, "the new ", 8), 8);
        }
        // The before and after of the read see the same half; the third look comes
        // after the quiet time.
        if (op == platform::FileOp::Stamp && fd >= 0 && ++stamps == 3) {
            EXPECT_EQ(::write(fd, "text, whole\n", 12), 12);
            ::close(fd);
        }
        return std::error_code();
    });
    const auto got = platform::read_settled_file(file, std::chrono::milliseconds(50));
    platform::set_file_op_hook(previous);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "the new text, whole\n");
    // The stamp belongs to the finished file, so bytes and stamp describe the same version.
    EXPECT_EQ(got->stamp, platform::file_stamp(file));
}

TEST(FileIo, ALinkIsReplacedNotWrittenThroughWhenAsked) {
    TempDir dir;
    const fs::path victim = dir.path / "victim";
    write_bytes(victim, "precious");
    const fs::path log = dir.path / "error_log.txt";
    fs::create_symlink(victim, log);
    platform::ReplaceOptions o;
    // Without following, the link itself is swapped for a regular file, and the file it pointed to
    // keeps its bytes.
    o.follow_symlink = false;
    platform::replace_file_atomically(log, "report", o);
    EXPECT_FALSE(fs::is_symlink(log));
    EXPECT_EQ(read_bytes(log), "report");
    EXPECT_EQ(read_bytes(victim), "precious");
}

TEST(FileIo, AKilledRewriteLeavesTheOldFileAndItsTemporaryFileGoesAtTheNextStart) {
    TempDir dir;
    const fs::path file = dir.path / "Promt.txt";
    const std::string old(4 << 20, 'x');
    write_bytes(file, old);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        platform::ReplaceOptions o;
        // Killed with the new text written but not yet renamed.
        o.still_current = [] {
            ::raise(SIGKILL);
            return true;
        };
        platform::replace_file_atomically(file, std::string(8 << 20, 'y'), o);
        ::_exit(0);
    }
    int status = 0;
    // Waiting also reaps the child. Until then its pid would still exist as a zombie, and the
    // temporary file might pass for one of a live process.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_bytes(file), old);
    EXPECT_EQ(entries(dir.path), 2u) << "the killed rewrite's temporary file";
    EXPECT_EQ(platform::remove_stale_temp_files(dir.path), 1u);
    EXPECT_EQ(entries(dir.path), 1u);
    EXPECT_EQ(read_bytes(file), old);
}

#endif

#ifdef __linux__

#include <sys/socket.h>
#include <sys/un.h>

#include "disk_full.h"

namespace {

using corvalen::test::DiskFull;
using corvalen::test::in_child_within;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // A failed stat gives 0, which matches none of the modes expected below, so a missing file
    // fails the comparison.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// A record that cannot be written whole leaves the file as it was, and the message
// names what went wrong in the user's words.
TEST(FileIoJournal, AppendLineIsWholeOrNotAtAllAndNamesTheCause) {
    const struct {
        int error;
        const char* says;
    } cases[] = {
        {ENOSPC, "no space left on the disk"},
        {EDQUOT, "disk quota is used up"},
        {EFBIG, "largest size allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        TempDir dir;
        const fs::path file = dir.path / "sent.txt";
        platform::append_line(file, "2026-01-02 03:04:05\tfirst record");
        const std::string before = read_bytes(file);
        // With no room nothing is written at all; 20 bytes take the time stamp and the tab but not
        // the rest of the record, so the part already written has to be taken back.
        for (const std::size_t room : {std::size_t{0}, std::size_t{20}}) {
            DiskFull full(dir.path, room, c.error);
            try {
                platform::append_line(file, "2026-01-02 03:04:06\tsecond record, longer");
                ADD_FAILURE() << "no error with " << room << " bytes of room";
            } catch (const fs::filesystem_error& e) {
                const std::string what = e.what();
                EXPECT_NE(what.find(c.says), std::string::npos) << what;
                // A full disk must not be reported as a matter of permissions, which would send
                // the user after the wrong cause.
                EXPECT_EQ(what.find("allow writing"), std::string::npos) << what;
                EXPECT_EQ(e.path1(), file);
                EXPECT_EQ(e.code().value(), c.error);
            }
            // Shows that the simulated full disk refused a write, so the error did not come from
            // somewhere else.
            EXPECT_GE(full.refused(), 1);
            EXPECT_EQ(read_bytes(file), before) << "a torn record was left";
        }
        // With room again the next record follows the first directly.
        platform::append_line(file, "2026-01-02 03:04:07\tthird");
        EXPECT_EQ(read_bytes(file), before + "2026-01-02 03:04:07\tthird\n");
    }
}

TEST(FileIoJournal, ARecordAfterATornLineStartsOnALineOfItsOwn) {
    TempDir dir;
    const fs::path file = dir.path / "sent.txt";
    write_bytes(file, "2026-01-02 03:04:05\tfirst\n2026-01-02 03:0");
    // The file ends without a line break, so append_line first closes the torn line. Without that,
    // "next" would be glued to the cut time stamp and both records would be unreadable.
    platform::append_line(file, "next");
    EXPECT_EQ(read_bytes(file), "2026-01-02 03:04:05\tfirst\n2026-01-02 03:0\nnext\n");
}

// A journal made beside a private file is as private; an existing one keeps its mode.
TEST(FileIoJournal, ANewFileTakesTheModeOfItsModel) {
    // A umask of 022 would turn 0664 into 0644 on a newly created file, so the last mode shows
    // that the model's bits are set in spite of the mask. The mask belongs to the whole process
    // and is put back at the end.
    const mode_t old_mask = ::umask(022);
    for (const mode_t mode : {0600u, 0640u, 0664u}) {
        TempDir dir;
        const fs::path model = dir.path / "Promt.txt";
        write_bytes(model, "prompts");
        ASSERT_EQ(::chmod(model.c_str(), mode), 0);
        const fs::path file = dir.path / "sent.txt";
        platform::append_line(file, "one", model);
        EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
        // The mode is moved away from two of the three models and differs from 0664 as well, so a
        // second append that copied the model's mode again would be noticed.
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        platform::append_line(file, "two", model);
        EXPECT_EQ(mode_of(file), 0644u) << "an existing file keeps its own mode";
        EXPECT_EQ(read_bytes(file), "one\ntwo\n");
    }
    ::umask(old_mask);
}

TEST(FileIoJournal, NoPermissionIsSaidSo) {
    TempDir dir;
    const fs::path folder = dir.path / "Corvalen";
    fs::create_directories(folder);
    give_away(dir.path);
    give_away(folder);
    const fs::path file = folder / "sent.txt";
    as_ordinary_user([&] {
        write_bytes(file, "old\n");
        ::chmod(file.c_str(), 0444);
        try {
            platform::append_line(file, "new");
            return check(false, "added to a read-only file");
        } catch (const fs::filesystem_error& e) {
            const std::string what = e.what();
            return check(what.find("no permission to write to it") != std::string::npos,
                         "says no permission") &&
                   check(what.find("space") == std::string::npos, "no word of space") &&
                   check(read_bytes(file) == "old\n", "file kept");
        }
    });
}

// A pipe, a socket or a device in place of a file gets a clear error at once:
// nothing waits for a writer that never comes or reads a stream without end.
TEST(FileIoJournal, OnlyRegularFilesAreOpenedAndNoneIsWaitedOn) {
    TempDir dir;
    const fs::path fifo = dir.path / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path device = dir.path / "device";
    // The link leads to an endless device, so the check has to look at what the path resolves to
    // and not at the link.
    fs::create_symlink("/dev/zero", device);
    const fs::path socket_path = dir.path / "socket";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a fixed array and the path needs a closing zero, hence strictly less. A cut-off
    // path would bind the socket somewhere else.
    ASSERT_LT(socket_path.string().size(), sizeof addr.sun_path);
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const fs::path& p : {fifo, device, socket_path}) {
        SCOPED_TRACE(p.filename().string());
        // Opening a pipe for reading can block until a writer comes, so the calls run in a child
        // and under a limit. The string stays empty when all three calls fail with the expected
        // message; anything else is added to it.
        const std::string result = in_child_within(20, [&]() -> std::string {
            std::string out;
            for (const auto& attempt :
                 std::vector<std::function<void()>>{[&] { (void)platform::read_file(p); },
                                                    [&] { (void)platform::read_file_tail(p, 10); },
                                                    [&] { platform::append_line(p, "line"); }}) {
                try {
                    attempt();
                    out += "no error; ";
                } catch (const fs::filesystem_error& e) {
                    const std::string what = e.what();
                    if (what.find("not a regular file") == std::string::npos) out += what + "; ";
                }
            }
            return out;
        });
        EXPECT_EQ(result, "");
    }
    ::close(sock);
}

#endif
