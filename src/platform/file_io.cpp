/*
 * Replaces files by writing the new content to a temporary file and then moving or swapping that
 * into place, and reads files once they have stopped changing. When the caller names the version
 * it expects, the file taken out is compared with it and put back if it differs. Stamps of
 * finished saves go into a shared map, which lets read_settled_file skip its quiet wait for
 * content this process wrote. That map and the file operation hook each have their own mutex. The
 * digest, the stale file sweep and the message texts support these paths.
 */
#include "platform/file_io.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/file_io_detail.h"

namespace corvalen::platform {

namespace fs = std::filesystem;

namespace detail {

namespace {

// Starts from zero in each process, so a number is unique only together with the process id that
// temp_path_for puts beside it.
std::atomic<unsigned long> temp_counter{0};

std::mutex hook_mutex;
// Hold hook_mutex while using the returned reference. Being a local static, the hook is
// constructed on first use, whatever the order of static initialisation elsewhere.
FileOpHook& hook_slot() {
    static FileOpHook hook;
    return hook;
}

std::mutex written_mutex;
// The last stamp this process saved for each path, under the key from key_of. Hold written_mutex
// while using the reference.
std::map<fs::path, FileStamp>& written() {
    static std::map<fs::path, FileStamp> stamps;
    return stamps;
}

// Works on the text of the path alone: "a/./b" and "a/b" give one key, but a link and its target,
// or a relative and an absolute path to one file, give two.
fs::path key_of(const fs::path& p) { return p.lexically_normal(); }

// The content_digest of the file at `path`, read in blocks; nothing when it
// cannot be read.
std::optional<std::uint64_t> digest_of_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    ContentDigest digest;
    std::string block(std::size_t{1} << 16, '\0');
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last block is usually short: read() then sets the fail state but gcount() still
        // tells how many bytes arrived. So the loop ends on a count of zero, and only bad()
        // afterwards means a real read error.
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        digest.add(std::string_view(block.data(), got));
    }
    if (in.bad()) return std::nullopt;
    return digest.value();
}

}  // namespace

void fail(const std::string& what, const fs::path& path, int code) {
    throw fs::filesystem_error(what, path, std::error_code(code, std::system_category()));
}

void fail(const std::string& what, const fs::path& path, std::error_code code) {
    throw fs::filesystem_error(what, path, code);
}

std::error_code fault(FileOp op, const fs::path& path) {
    // The hook is copied under the lock and called outside it, so a hook may itself call
    // set_file_op_hook without deadlock. With no hook set the answer is no error.
    FileOpHook hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = hook_slot();
    }
    return hook ? hook(op, path) : std::error_code();
}

std::string name_of(const fs::path& p) {
    const auto s = p.filename().u8string();
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// A bare file name has an empty parent path, so the current folder stands in for it.
fs::path folder_of(const fs::path& p) {
    return p.parent_path().empty() ? fs::current_path() : p.parent_path();
}

std::string folder_message(const fs::path& target) {
    return "cannot save " + name_of(target) +
           ": the program needs write access to its folder (allow writing there, or move the "
           "program to a folder you can write to)";
}

std::string read_only_message(const fs::path& target) {
    return "cannot save " + name_of(target) +
           ": the file is read-only for this user (allow writing to it, then try again)";
}

std::string write_failed_message(const fs::path& target) {
    return "cannot save " + name_of(target) + ": writing in its folder failed";
}

// Resolving the link first makes the replacement land on the file it points to, and the link
// itself stays. If the link cannot be resolved, the path is used as given.
fs::path replacement_target(const fs::path& path, bool follow) {
    std::error_code ec;
    if (!follow || !fs::is_symlink(path, ec)) return path;
    auto resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

unsigned long next_temp_number() { return temp_counter.fetch_add(1); }

bool is_version(const fs::path& path, const Expected& expected) {
    // The cheap test comes first: a different stamp settles the matter without reading the file.
    if (!same_version(file_stamp(path), expected.stamp)) return false;
    if (expected.own) return true;
    // A young version may share its stamp with a later save: its bytes tell.
    if (stamp_tells_version(expected.stamp)) return true;
    // A digest, when there is one, is used instead of the bytes. A file that cannot be read yields
    // no digest and so counts as another version.
    if (expected.digest) return digest_of_file(path) == expected.digest;
    return file_holds(path, expected.bytes);
}

void note_written(const fs::path& path, const FileStamp& stamp) {
    std::lock_guard lock(written_mutex);
    written()[key_of(path)] = stamp;
}

std::string cause_text(Cause cause) {
    switch (cause) {
        case Cause::NoSpace: return "no space left on the disk (free some space, then try again)";
        case Cause::Quota:
            return "this user's disk quota is used up (free some space, then try again)";
        case Cause::TooLarge:
            return "the file has reached the largest size allowed (move it aside, then try again)";
        case Cause::NoPermission: return "no permission to write to it (allow writing to it)";
        case Cause::NoFolderPermission:
            return "no permission to create it in its folder (allow writing in the folder)";
        case Cause::ReadOnlyDisk: return "the disk is read-only";
        case Cause::Busy:
            return "another program holds it locked (close that program, then try again)";
        case Cause::NotRegular:
            return "it is not a regular file (a pipe, a device or a socket has its name; put a plain "
                   "text file there)";
        case Cause::Folder: return "a folder has its name (put a plain text file there)";
        case Cause::Other: break;
    }
    // Reached by Cause::Other, and by a new cause that has been given no case above.
    return "writing to it failed";
}

std::string append_message(const std::filesystem::path& path, Cause cause) {
    return "cannot add to " + name_of(path) + ": " + cause_text(cause);
}

std::string not_regular_message(const std::filesystem::path& path, bool folder) {
    return "cannot read " + name_of(path) + ": " +
           cause_text(folder ? Cause::Folder : Cause::NotRegular);
}

}  // namespace detail

// Compares block by block and stops at the first difference, so the file is never held whole in
// memory. A longer file fails inside the loop, a shorter one at the final length test; empty bytes
// match only an empty file.
bool file_holds(const fs::path& path, std::string_view bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string block(std::size_t{1} << 16, '\0');
    std::size_t at = 0;
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        if (at + got > bytes.size() || bytes.compare(at, got, block.data(), got) != 0) return false;
        at += got;
    }
    return !in.bad() && at == bytes.size();
}

namespace {

constexpr std::uint64_t PRIME1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t PRIME2 = 0xC2B2AE3D27D4EB4Fu;

// r must be 1 to 63, since a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Builds the number with p[0] as the lowest byte, so the digest is the same on machines of either
// byte order and p needs no alignment. The bytes 01 02 followed by six zeros give 0x0201.
std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Each step can be undone (the multipliers are odd), so two different inputs never give the same
// output. Zero stays zero.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    h ^= h >> 33;
    return h;
}

}  // namespace

// Reads exactly 32 bytes from p, 8 for each lane.
void ContentDigest::stripe(const unsigned char* p) {
    // Four lanes, each its own chain, so that they run side by side.
    for (int i = 0; i < 4; ++i)
        lanes_[i] = rotl(lanes_[i] + load64(p + 8 * i) * PRIME2, 31) * PRIME1;
}

// The result does not depend on how the input is cut into calls: bytes that do not fill a stripe
// wait in pending_ for the next call. On return pending_size_ is always below the size of
// pending_.
void ContentDigest::add(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    total_ += n;
    if (pending_size_ > 0) {
        const std::size_t k = std::min(n, sizeof pending_ - pending_size_);
        std::memcpy(pending_ + pending_size_, p, k);
        pending_size_ += k;
        p += k;
        n -= k;
        // Still not a full stripe. Running on would set pending_size_ to 0 at the end and lose the
        // bytes buffered so far.
        if (pending_size_ < sizeof pending_) return;
        stripe(pending_);
        pending_size_ = 0;
    }
    for (; n >= sizeof pending_; p += sizeof pending_, n -= sizeof pending_) stripe(p);
    std::memcpy(pending_, p, n);
    pending_size_ = n;
}

std::uint64_t ContentDigest::value() const {
    // Changes no state, so more bytes may be added after asking. The total length seeds the hash,
    // then come the lanes in order, then the bytes still pending, one by one.
    std::uint64_t h = total_ * PRIME1;
    for (const auto lane : lanes_) h = rotl(h ^ mix(lane), 27) * PRIME1 + PRIME2;
    for (std::size_t i = 0; i < pending_size_; ++i)
        h = rotl(h ^ (pending_[i] * PRIME2), 11) * PRIME1;
    return mix(h);
}

std::uint64_t content_digest(std::string_view bytes) {
    ContentDigest digest;
    digest.add(bytes);
    return digest.value();
}

namespace {

// Parses ".<name>.<pid>.<n>.tmp"; the pid, or 0 when the name is none of ours.
unsigned long temp_file_pid(const std::string& name) {
    // Works from the right, because the file's own name may hold dots: ".notes.txt.4242.7.tmp"
    // loses ".tmp", then gives "7" as the number and "4242" as the pid.
    constexpr std::string_view suffix = ".tmp";
    if (name.size() < 8 || name[0] != '.' || !name.ends_with(suffix)) return 0;
    std::string_view rest(name.data(), name.size() - suffix.size());
    const auto dot_n = rest.rfind('.');
    if (dot_n == std::string_view::npos || dot_n + 1 == rest.size()) return 0;
    const auto n = rest.substr(dot_n + 1);
    if (n.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    rest = rest.substr(0, dot_n);
    const auto dot_pid = rest.rfind('.');
    // A dot at position 0 is the leading one, which means there is no file name: ".12.3.tmp" is
    // refused here.
    if (dot_pid == std::string_view::npos || dot_pid == 0) return 0;
    const auto pid = rest.substr(dot_pid + 1);
    unsigned long value = 0;
    const auto r = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    // The whole field must be digits that fit the type. A pid of 0 is refused as well, since 0 is
    // the answer for a foreign name.
    if (r.ec != std::errc() || r.ptr != pid.data() + pid.size() || value == 0) return 0;
    return value;
}

}  // namespace

// Must stay in step with temp_file_pid, which reads these names back. "data/notes.txt" with pid
// 4242 and number 7 gives "data/.notes.txt.4242.7.tmp"; staying in the same folder lets the later
// rename work within one file system. The name is joined as a path, so its letters need no
// conversion.
fs::path temp_path_for(const fs::path& path, unsigned long pid, unsigned long n) {
    std::string tail;
    for (const auto v : {pid, n}) {
        tail.push_back('.');
        tail.append(std::to_string(v));
    }
    tail.append(".tmp");
    fs::path name(".");
    name += path.filename();
    name += tail;
    return path.parent_path() / name;
}

// Does what it can and reports no failure: a folder that cannot be opened ends the loop at once,
// and the inner try keeps one troublesome entry from stopping the rest.
std::size_t remove_stale_temp_files(const fs::path& folder) noexcept {
    std::size_t removed = 0;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            try {
                // Our names are ASCII around the file's name; its own letters may
                // not convert, which the parse does not need.
                const auto u8 = it->path().filename().u8string();
                const auto pid = temp_file_pid(
                    std::string(reinterpret_cast<const char*>(u8.data()), u8.size()));
                // A living process may still be writing its file. If an old pid has been taken by
                // another process, the file simply stays until a later sweep.
                if (pid == 0 || detail::process_alive(pid)) continue;
                std::error_code type_ec;
                // is_regular_file follows links, so links have to be ruled out separately.
                if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
                std::error_code rm;
                if (fs::remove(it->path(), rm)) ++removed;
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return removed;
}

// Compares metadata only. Equal stamps do not prove equal bytes, which is why is_version goes on
// to look at the content of young files.
bool same_version(const FileStamp& a, const FileStamp& b) noexcept {
    return a.exists == b.exists && a.size == b.size && a.mtime_ns == b.mtime_ns && a.id == b.id;
}

bool stamp_tells_version(const FileStamp& stamp) noexcept {
    // A save made after an older version has another time stamp; a young one may
    // share it (a coarse clock, a same-size save in the same tick), and its bytes
    // tell.
    constexpr std::int64_t TRUSTED_AGE_NS = 2'000'000'000;
    // A file changed 3 seconds ago passes and one changed 1 second ago does not. A time stamp in
    // the future gives a negative age and does not pass either.
    return stamp.exists && file_clock_now_ns() - stamp.mtime_ns >= TRUSTED_AGE_NS;
}

FileStamp last_written_stamp(const fs::path& path) {
    std::lock_guard lock(detail::written_mutex);
    const auto it = detail::written().find(detail::key_of(path));
    return it == detail::written().end() ? FileStamp{} : it->second;
}

bool replace_file_atomically(const fs::path& path, std::string_view bytes,
                             const ReplaceOptions& options) {
    return replace_file_atomically(path, std::vector<Piece>{Piece{bytes}}, options);
}

bool replace_file_atomically(const fs::path& path, const std::vector<Piece>& pieces,
                             const ReplaceOptions& options) {
    const fs::path target = detail::replacement_target(path, options.follow_symlink);
    const std::optional<detail::TempFile> temp = detail::write_temp(target, pieces, options);
    if (!temp) return false;
    const fs::path& tmp = temp->path;
    // fail() throws, so this never returns to its caller. The temporary file goes first, and the
    // error names the path the caller gave, not the resolved target.
    auto give_up = [&](const std::string& what, std::error_code err) {
        detail::remove_temp(tmp);
        detail::fail(what, path, err);
    };
    // Asked after the content has been written, which may take long, so that the answer is as
    // fresh as possible. If the callback throws, the temporary file is removed and the exception
    // passes on.
    if (options.still_current) {
        bool current = false;
        try {
            current = options.still_current();
        } catch (...) {
            detail::remove_temp(tmp);
            throw;
        }
        if (!current) {
            detail::remove_temp(tmp);
            return false;
        }
    }
    // An error from the hook here is treated like a failed rename: the target is untouched and the
    // exception is thrown.
    if (auto e = detail::fault(FileOp::Rename, target)) give_up("cannot replace file", e);
    if (options.expected) {
        const Expected& expected = *options.expected;
        const detail::Swap swap = detail::swap_in(*temp, target);
        switch (swap.outcome) {
            case detail::SwapOutcome::Done: {
                // The file taken out must be the version the new content was made from,
                // else it goes back.
                (void)detail::fault(FileOp::Renamed, target);
                // Checked after the swap, on the file actually taken out. A check before it would
                // miss a save that lands between the check and the swap.
                bool replaced_ok = detail::is_version(swap.taken_out, expected);
                if (replaced_ok) {
                    (void)detail::fault(FileOp::Remove, swap.taken_out);
                    // A writer that held the old file open may have written since.
                    replaced_ok = same_version(file_stamp(swap.taken_out), expected.stamp);
                }
                if (!replaced_ok) {
                    // Swap back only while the target still carries the stamp of our temporary
                    // file. Otherwise somebody has saved over it since, and swapping would take
                    // out that newer file, so the old one is kept aside instead. The same happens
                    // when the swap back fails.
                    if (!(same_version(file_stamp(target), temp->stamp) &&
                          detail::swap_back(target, swap.taken_out, tmp)))
                        detail::keep_aside(swap.taken_out, target);
                    detail::sync_folder(target);
                    return false;
                }
                // The old content is deleted only now, after both checks have passed; until here
                // it could still be put back.
                detail::remove_temp(swap.taken_out);
                detail::sync_folder(target);
                // Recorded under the caller's path rather than the resolved target, because
                // last_written_stamp is asked with the caller's path.
                detail::note_written(path, temp->stamp);
                return true;
            }
            case detail::SwapOutcome::Gone:
                // The file is gone since it was read: that is a change too.
                detail::remove_temp(tmp);
                return false;
            case detail::SwapOutcome::Failed:
                detail::remove_temp(tmp);
                // Throws, so control does not run on into the next case.
                detail::fail("cannot replace file", path, swap.error);
            case detail::SwapOutcome::Unsupported: break;
        }
        // No swap here: the closest check, right before the rename.
        if (!detail::is_version(target, expected)) {
            detail::remove_temp(tmp);
            return false;
        }
    }
    // Reached when no version was expected, or when one was but the swap is not supported here.
    if (auto e = detail::move_into_place(tmp, target)) give_up("cannot replace file", e);
    (void)detail::fault(FileOp::Renamed, target);
    // Make the rename itself durable; a failure here loses nothing already written.
    detail::sync_folder(target);
    detail::note_written(path, temp->stamp);
    return true;
}

// Gives the bytes together with the stamp they belong to, or nothing when no attempt found the
// file at rest; with attempts of 0 or less it never looks. The pause between attempts grows with
// quiet: 200 ms gives 55 ms.
std::optional<SettledFile> read_settled_file(const fs::path& path, std::chrono::milliseconds quiet,
                                             int attempts) {
    const std::int64_t quiet_ns = std::chrono::nanoseconds(quiet).count();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // A file that changed under the read is being written: give the writer a
        // moment before the next look.
        if (attempt > 0) std::this_thread::sleep_for(quiet / 4 + std::chrono::milliseconds(5));
        const FileStamp before = file_stamp(path);
        std::string bytes = read_file(path);
        const FileStamp after = file_stamp(path);
        // Equal stamps around the read, and a size that matches the bytes received, show that the
        // file did not visibly change while it was read.
        if (!before.exists || before != after || after.size != bytes.size()) continue;
        // Our own file is whole; any other may be one an editor is still writing,
        // paused between two blocks.
        if (quiet_ns > 0 && !same_version(after, last_written_stamp(path))) {
            // Only the rest of the quiet time is waited for: with 200 ms asked and a file 50 ms
            // old, the sleep is 150 ms. A time stamp in the future says nothing about the age, so
            // the full time is waited.
            const std::int64_t age = file_clock_now_ns() - after.mtime_ns;
            if (age < quiet_ns) {
                std::this_thread::sleep_for(
                    std::chrono::nanoseconds(age < 0 ? quiet_ns : quiet_ns - age));
                // An unchanged stamp means the bytes read before the sleep still stand, so the
                // file is not read again.
                if (file_stamp(path) != after) continue;
            }
        }
        return SettledFile{std::move(bytes), after};
    }
    return std::nullopt;
}

// Returns the hook that was set before, so that a caller can put it back afterwards.
FileOpHook set_file_op_hook(FileOpHook hook) {
    std::lock_guard lock(detail::hook_mutex);
    std::swap(hook, detail::hook_slot());
    return hook;
}

}  // namespace corvalen::platform
