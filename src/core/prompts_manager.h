// The prompts file: one prompt per line, in whatever encoding the user's editor
// used. Creating it, judging whether it holds a usable prompt, cleaning it into
// strict one-prompt-per-line UTF-8, and handing out its first line.
//
// Every operation reads the whole file afresh and, where it changes it, replaces
// it atomically (a temporary file beside it, flushed, renamed over it). Errors of
// the file system are not caught: they reach the caller as
// std::filesystem::filesystem_error, carrying the path and the system's reason.
//
// The operations without a path work on config::PROMPTS_FILE (and its folder);
// each has an overload taking the file's path.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::prompts_manager {

// Creates the program folder (with missing parents) and an empty prompts file
// when there is none. An existing file is left untouched.
void ensure_prompts_file_exists();
void ensure_prompts_file_exists(const std::filesystem::path& file);

// True when the file exists and one of its clean lines has more than 3 words.
// Judges the file as the user left it: no cleaning step is applied.
bool validate_prompts_file();
bool validate_prompts_file(const std::filesystem::path& file);

// Applies the cleaning steps, keeps the clean lines of more than 3 words, writes
// them back joined by LF and returns how many were kept.
std::size_t clean_prompts_file();
std::size_t clean_prompts_file(const std::filesystem::path& file);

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

// Appends the prompt, with the local time, to the journal of sent prompts beside
// the prompts file. Throws std::filesystem::filesystem_error when it cannot.
void record_sent_prompt(std::string_view prompt);
void record_sent_prompt(std::string_view prompt, const std::filesystem::path& file);

// ---------------------------------------------------------------------------
// Module internals, offered for tests and benchmarks.

enum class Encoding { Utf8Sig, Cp1251, Cp1252, Latin1 };
// Decoders tried in this order; Latin-1 is the last resort outside the list.
inline constexpr std::array<Encoding, 3> _ENCODINGS_TO_TRY{Encoding::Utf8Sig, Encoding::Cp1251,
                                                           Encoding::Cp1252};

// The first decoder that accepts every byte.
Encoding _detect_encoding(std::string_view bytes);
// Decodes the bytes (UTF-8 out) and turns CR LF and lone CR into LF.
std::string _decode_prompts_bytes(std::string_view bytes);

// The file's text, decoded and with LF line breaks only.
std::string _read_prompts_text();
std::string _read_prompts_text(const std::filesystem::path& file);
// Replaces the file's content with the text as UTF-8, line breaks untranslated.
void _write_prompts_text(std::string_view text);
void _write_prompts_text(std::string_view text, const std::filesystem::path& file);

// 0 for a line of white space only, otherwise one more than the number of
// U+0020 in the line stripped of white space at both ends.
std::size_t _word_count(std::string_view line);
// The text cut at every LF, each piece stripped of white space, empty pieces
// dropped. The views point into `text`.
std::vector<std::string_view> _split_clean_lines(std::string_view text);
// The text stripped of white space at both ends.
std::string_view _strip(std::string_view text);
// The ten cleaning steps applied in order to a (valid UTF-8) text. Both engines
// give the same result; Interpreter forgoes PCRE2's JIT (as where it is missing).
enum class Engine { Best, Interpreter };
std::string _apply_cleaning_steps(std::string_view text, Engine engine = Engine::Best);

}  // namespace corvalen::prompts_manager
