// The journal of sent prompts, "sent.txt" beside the prompts file: one record per
// prompt, "YYYY-MM-DD HH:MM:SS<TAB>prompt" in local time, UTF-8, each ending in LF.
// A prompt is recorded right after its Enter took effect and before it leaves the
// prompts file, so a run that ends between the two can tell at its next start that
// the first line was already sent.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::sent_journal {

// The record of a prompt sent at `when`, without its LF; line breaks inside the
// prompt become spaces, so that one record is one line.
std::string format_record(std::string_view prompt, std::time_t when);

// Appends the record of `prompt`, sent now, durably and whole or not at all (see
// platform::append_line). A journal created here takes the permission bits of
// `mode_from` (the prompts file). Throws std::filesystem::filesystem_error naming
// the cause (no space left on the disk, no permission) when it cannot.
void record(const std::filesystem::path& journal, std::string_view prompt,
            const std::filesystem::path& mode_from = {});

// The prompt of the journal's last record; nothing when there is no journal, it
// cannot be read, its last line is no record, or it ends in a torn line (one
// without its LF): what was sent last is then not known.
std::optional<std::string> last_prompt(const std::filesystem::path& journal) noexcept;

// How much of the journal's end last_prompt reads: a record longer than this is
// not found.
inline constexpr std::size_t TAIL_BYTES = std::size_t{1} << 20;

// One record as the journal holds it.
struct Record {
    std::string time;  // "YYYY-MM-DD HH:MM:SS", local time
    std::string prompt;

    bool operator==(const Record&) const = default;
};

struct Recent {
    std::vector<Record> records;  // newest first
    bool older_left_out = false;  // the journal holds more than these
};

// How much of the journal a look at its latest records reads: at most RECENT_RECORDS
// records from at most its last RECENT_BYTES.
inline constexpr std::size_t RECENT_RECORDS = 1000;
inline constexpr std::size_t RECENT_BYTES = std::size_t{4} << 20;

// The journal's latest records, newest first. Lines that are no record (an edit by
// hand, a torn last line) are left out; a CR before a line's LF is dropped. Nothing
// when there is no journal or it cannot be read.
Recent recent_records(const std::filesystem::path& journal,
                      std::size_t max_records = RECENT_RECORDS,
                      std::size_t max_bytes = RECENT_BYTES) noexcept;

}  // namespace corvalen::sent_journal
