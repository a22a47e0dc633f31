// The prompts file: one prompt per line, in whatever encoding the user's editor
// used. Creating it, judging whether it holds a usable prompt, cleaning it into
// strict one-prompt-per-line UTF-8, and handing out its first line.
//
// Every operation reads the file afresh and, where it changes it, replaces it
// atomically (a temporary file beside it, flushed, swapped in). Only a file this
// process wrote itself and that no one saved since is known to be in strict form
// without reading it all: its next prompt is read from its start, and taking it
// out copies the rest by the system (the same file in a session costs about one
// copy of it per prompt). Errors of
// the file system are not caught: they reach the caller as
// std::filesystem::filesystem_error, carrying the path and the system's reason.
//
// The operations without a path work on config::PROMPTS_FILE (and its folder);
// each has an overload taking the file's path.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_encoding.h"

namespace corvalen::prompts_manager {

// Creates the program folder (with missing parents) and an empty prompts file
// when there is none. An existing file is left untouched.
void ensure_prompts_file_exists();
void ensure_prompts_file_exists(const std::filesystem::path& file);

// True when the file exists and one of its clean lines has more than 3 words.
// Judges the file as the user left it: no cleaning step is applied.
bool validate_prompts_file();
bool validate_prompts_file(const std::filesystem::path& file);

// Which cleaning of a start this is. A start cleans twice (for the count of
// the ready notice, then when the session begins), and a cleaning may change a
// cleaned text further ("Profile Profile a b c d" loses one word each time).
// First: the file as it was before it goes to the backup, the start's backup.
// Again: the backup is written only when the file is no longer the one this
// process wrote (someone saved it since), so the start's backup keeps the
// user's own text.
enum class CleaningPass { First, Again };

// Applies the cleaning steps, keeps the clean lines of more than 3 words, writes
// them back, each ended by LF, and returns how many were kept.
std::size_t clean_prompts_file(CleaningPass pass = CleaningPass::First);
std::size_t clean_prompts_file(const std::filesystem::path& file,
                               CleaningPass pass = CleaningPass::First);
// The same, telling in `report` which lines of the file as it was were read by
// a guess (their encoding could not be told with confidence).
std::size_t clean_prompts_file(const std::filesystem::path& file, text_encoding::ReadReport& report,
                               CleaningPass pass = CleaningPass::First);

// Removes the first clean line from the file and returns it; nothing when the
// file is missing or holds no line (the file is then not rewritten).
std::optional<std::string> pop_next_prompt();
std::optional<std::string> pop_next_prompt(const std::filesystem::path& file);

// The first clean line of the file, left where it is; nothing when the file is
// missing or holds no line.
std::optional<std::string> peek_next_prompt();
std::optional<std::string> peek_next_prompt(const std::filesystem::path& file);

// Takes a prompt that was sent out of the file: the first line when it still is
// that prompt, else the first line equal to it wherever it now stands, and
// nothing else. False (the file untouched) when no line matches.
bool remove_sent_prompt(std::string_view prompt);
bool remove_sent_prompt(std::string_view prompt, const std::filesystem::path& file);

// Sent prompts that came back: after the file changed on disk (an editor's older
// copy saved over it puts back the prompts sent since it was opened), the block
// at the top of the file that is the last prompts of `sent` (this session's, in
// the order sent), each found more often than the file this process last wrote
// held it, is taken out; the file as it was goes to the backup. A prompt the
// user adds again on purpose stands elsewhere (below an unsent line), out of
// that order, or beside a twin that was left in the file, and stays. Returns how
// many lines were taken out.
std::size_t drop_returned_prompts(const std::vector<std::string>& sent,
                                  const std::filesystem::path& file);

// Appends the prompt, with the local time, to the journal of sent prompts beside
// the prompts file (core/sent_journal: UTF-8, one line
// "YYYY-MM-DD HH:MM:SS<TAB>prompt" each, on the disk before it returns, whole or
// not at all; a new journal takes the prompts file's permission bits). Throws
// std::filesystem::filesystem_error, naming the cause, when it cannot.
void record_sent_prompt(std::string_view prompt);
void record_sent_prompt(std::string_view prompt, const std::filesystem::path& file);

// For a start: a run that ended after journaling a prompt and before taking it
// out of the file left it first in the file. When the journal's last record is
// the file's first line and the file has not changed since that record was
// written, the line is taken out (not sent again) and returned; otherwise
// nothing, and the file is untouched. A line the user put back at the top after
// it was sent is a later change of the file and stays. File-system errors of the
// removal reach the caller.
std::optional<std::string> remove_journaled_prompt();
std::optional<std::string> remove_journaled_prompt(const std::filesystem::path& file);

// The rewrites: every one reads the file once it holds still (never a file an
// editor is still writing: see platform::read_settled_file), builds the new text
// and puts it in place only while the file is still what was read; a save that
// lands even during the rename is put back (platform::ReplaceOptions::expected).
// When an editor saved in between it starts over once, and a second change in
// between fails with std::errc::device_or_resource_busy rather than lose the
// edit. The file written is UTF-8, one line each ended by LF (a file with no
// line is empty).
//
// Backups: a rewrite that may drop more than the prompt taken out keeps the
// file's bytes, exactly as they were, in the backup first: the first cleaning of
// a start (the start's backup), a later cleaning of a file someone saved since
// this process wrote it, a removal from a file that was not UTF-8 (read by a
// guess), and the removal of sent prompts that came back. A removal from a UTF-8
// file loses only white space and the prompt, and keeps no backup. Generations:
// "Promt.backup.txt" is the newest, the older ones move down to
// "Promt.backup.1.txt" ... "Promt.backup.<OLDER_BACKUPS>.txt" and the oldest goes.
// Backups take the prompts file's permission bits. A cleaning's backup is the
// file read itself under a second name (a hard link, where the system has them
// and the file's bits are the backup's): nothing is copied, and the rewrite puts
// a new file in the prompts file's place.
inline constexpr int OLDER_BACKUPS = 3;

// "Promt.backup.txt" beside "Promt.txt": the newest backup; generation g > 0:
// "Promt.backup.<g>.txt".
std::filesystem::path backup_file_for(const std::filesystem::path& file);
std::filesystem::path backup_file_for(const std::filesystem::path& file, int generation);
// Keeps `bytes` as the newest backup of the file, the older ones moved down one
// generation; nothing when the newest already holds exactly them.
void keep_in_backup(std::string_view bytes, const std::filesystem::path& file);
// "sent.txt" beside the prompts file: the journal of sent prompts.
std::filesystem::path journal_file_for(const std::filesystem::path& file);

// ---------------------------------------------------------------------------
// Module internals, offered for tests and benchmarks.

using text_encoding::Encoding;

// How the file's text is judged to be encoded (see text_encoding::detect_encoding).
Encoding detect_encoding(std::string_view bytes);
// Decodes a file's bytes (UTF-8 out) and turns CR LF and lone CR into LF: UTF-16
// by its mark or pattern, else line by line, lines that are UTF-8 kept as they
// are (see text_encoding::decode_text). What was guessed goes to `report`.
std::string decode_prompts_bytes(std::string_view bytes,
                                 text_encoding::ReadReport* report = nullptr);

// The file's text, decoded and with LF line breaks only.
std::string read_prompts_text();
std::string read_prompts_text(const std::filesystem::path& file);
// Replaces the file's content with the text as UTF-8, line breaks untranslated.
void write_prompts_text(std::string_view text);
void write_prompts_text(std::string_view text, const std::filesystem::path& file);

// 0 for a line of white space only, otherwise one more than the number of
// U+0020 in the line stripped of white space at both ends.
std::size_t word_count(std::string_view line);
// The text cut at every LF, each piece stripped of white space, empty pieces
// dropped. The views point into `text`.
std::vector<std::string_view> split_clean_lines(std::string_view text);
// The text stripped of white space at both ends.
std::string_view strip(std::string_view text);
// The ten cleaning steps applied in order to a (valid UTF-8) text. Both engines
// give the same result; Interpreter forgoes PCRE2's JIT (as where it is missing).
enum class Engine { Best, Interpreter };
std::string apply_cleaning_steps(std::string_view text, Engine engine = Engine::Best);
// Called as a cleaning of the file finishes each of its phases ("read", "decode",
// "step 1" ... "step 10", "lines", "compare", "backup", "write"), on the thread
// that cleans; benchmarks time them. Returns the previous hook.
std::function<void(const char* phase)> set_cleaning_phase_hook(
    std::function<void(const char* phase)> hook);
// The same in the text's own buffer: no step makes a text longer, so each writes
// its result over what it has read, and the cleaning needs no second copy.
void apply_cleaning_steps_in_place(std::string& text, Engine engine = Engine::Best);
// Keeps, in place, the clean lines of more than 3 words joined by LF; returns
// how many there are.
std::size_t keep_usable_lines(std::string& text);

}  // namespace corvalen::prompts_manager
