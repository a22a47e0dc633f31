#include "core/sent_journal.h"

#include <exception>
#include <system_error>

#include "platform/file_io.h"
#include "platform/process.h"

namespace corvalen::sent_journal {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t STAMP_SIZE = 19;  // "YYYY-MM-DD HH:MM:SS"

bool is_record(std::string_view line) {
    if (line.size() <= STAMP_SIZE || line[STAMP_SIZE] != '\t') return false;
    for (std::size_t i = 0; i < STAMP_SIZE; ++i) {
        const char c = line[i];
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? (c < '0' || c > '9') : c != want) return false;
    }
    return true;
}

}  // namespace

std::string format_record(std::string_view prompt, std::time_t when) {
    const std::tm local = platform::local_time(when);
    char stamp[32];
    const auto n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line(stamp, n);
    line += '\t';
    for (char c : prompt) line += (c == '\n' || c == '\r') ? ' ' : c;
    return line;
}

void record(const fs::path& journal, std::string_view prompt, const fs::path& mode_from) {
    platform::append_line(journal, format_record(prompt, std::time(nullptr)), mode_from);
}

std::optional<std::string> last_prompt(const fs::path& journal) noexcept {
    try {
        std::error_code ec;
        if (!fs::exists(journal, ec)) return std::nullopt;
        // One byte more than the tail tells whether the tail starts at a line start.
        const std::string tail = platform::read_file_tail(journal, TAIL_BYTES + 1);
        const bool whole_file = tail.size() <= TAIL_BYTES;
        // A torn end (a record cut short) leaves what was last sent unknown.
        if (tail.empty() || tail.back() != '\n') return std::nullopt;
        const auto end = tail.size() - 1;
        const auto before = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
        if (before == std::string::npos && !whole_file) return std::nullopt;
        const std::size_t begin = before == std::string::npos ? 0 : before + 1;
        const std::string_view line(tail.data() + begin, end - begin);
        if (!is_record(line)) return std::nullopt;
        return std::string(line.substr(STAMP_SIZE + 1));
    } catch (...) {
        return std::nullopt;
    }
}

Recent recent_records(const fs::path& journal, std::size_t max_records,
                      std::size_t max_bytes) noexcept {
    Recent out;
    try {
        std::error_code ec;
        if (max_records == 0 || !fs::exists(journal, ec)) return out;
        const std::string tail = platform::read_file_tail(journal, max_bytes + 1);
        std::size_t begin = 0;
        if (tail.size() > max_bytes) {
            // The first line is cut: it starts after the first line break read.
            out.older_left_out = true;
            const auto first = tail.find('\n');
            if (first == std::string::npos) return out;
            begin = first + 1;
        }
        std::string_view text(tail.data() + begin, tail.size() - begin);
        // A last line without its LF is a record still being written: not one yet.
        const auto last_lf = text.rfind('\n');
        if (last_lf == std::string_view::npos) return out;
        text = text.substr(0, last_lf);
        for (std::size_t end = text.size();;) {
            const auto lf = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
            const std::size_t from = lf == std::string_view::npos ? 0 : lf + 1;
            std::string_view line = text.substr(from, end - from);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (is_record(line)) {
                out.records.push_back({std::string(line.substr(0, STAMP_SIZE)),
                                       std::string(line.substr(STAMP_SIZE + 1))});
                if (out.records.size() == max_records) {
                    if (from > 0) out.older_left_out = true;
                    break;
                }
            }
            if (lf == std::string_view::npos) break;
            end = lf;
        }
    } catch (...) {
        out = {};
    }
    return out;
}

}  // namespace corvalen::sent_journal
