// Prompts files as users make them, drawn from a seed: prompts in several
// scripts, every kind of white space the cleaning knows, CR LF and lone CR,
// command prefixes, the leftovers of web pages the cleaning steps remove (and
// near misses of them), byte-order marks and, now and then, bytes that are not
// UTF-8. The same seed gives the same file on every platform.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace corvalen::test {

// Builds pseudo-random text from one generator, so a seed and the sequence of calls fix each
// result. file() first draws the traits that hold for a whole file (a leading mark, the break
// style, code-page lines, stray bytes), then appends lines and breaks until the size is reached.
// line() chooses the kind of each line and fills it from word(), gap(), white_space() and
// leftover(), which return views of fixed tables. Successive calls on one object continue the same
// random sequence, so a second file differs from the first.
class PromptCorpus {
public:
    // The standard fixes the output of mt19937 for a given seed, which makes the corpus repeatable
    // across platforms.
    explicit PromptCorpus(std::uint32_t seed) : rng_(seed) {}

    // A file of about `bytes` bytes (more or less, a line at a time).
    std::string file(std::size_t bytes) {
        // The traits below are drawn once, before any line, and in this order. Reordering them
        // would change every file a seed gives.
        std::string out;
        if (one_in(12)) out += "\xEF\xBB\xBF";
        const bool lone_cr = one_in(10);
        // The second draw happens only when lone_cr is false. About 10% of files are therefore
        // lone-CR files, 45% CR LF files and 45% plain LF files.
        const bool crlf = !lone_cr && one_in(2);
        const bool code_page = one_in(25);  // a few lines saved in Windows-1251
        // Assigned anew for each file, since line() reads it as a member and a value from an
        // earlier file would carry over.
        stray_ = one_in(30);                // now and then a byte that is not UTF-8
        // The size is tested only before a line is added, so the last line may run past `bytes`. A
        // leading mark counts towards the size.
        while (out.size() < bytes) {
            line(out, code_page);
            // Breaks are mixed on purpose: about one in three is LF in a lone-CR file, and one in
            // four in a CR LF file. An empty line between a CR and an LF break also puts the two
            // side by side as CR LF.
            if (lone_cr)
                out += pick(std::array<std::string_view, 3>{"\r", "\r", "\n"});
            else if (crlf)
                out += pick(std::array<std::string_view, 4>{"\r\n", "\r\n", "\r\n", "\n"});
            else
                out += "\n";
        }
        if (one_in(3) && !out.empty()) out.pop_back();  // no break after the last line
        return out;
    }

    // A small file: mostly a few lines, now and then empty or a few KiB.
    std::string small_file() {
        // One draw picks the size class: 3% are empty, 67% aim at 0 to 299 bytes and 30% at 0 to
        // 5999 bytes.
        const unsigned r = below(100);
        if (r < 3) return {};
        if (r < 70) return file(below(300));
        return file(below(6000));
    }

    // A plain remainder is used because the results of the standard distributions differ between
    // library implementations. It gives 0 to n - 1, so n must not be zero. The slight bias towards
    // low values does not matter here.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    bool one_in(std::uint32_t n) { return below(n) == 0; }

private:
    // The array may be a temporary, as in file() and line(): the returned view points at a string
    // literal, which outlives the array. N must be at least 1, because it becomes the divisor in
    // below().
    template <std::size_t N>
    std::string_view pick(const std::array<std::string_view, N>& a) {
        return a[below(static_cast<std::uint32_t>(N))];
    }

    std::string_view white_space() {
        // An entry listed more than once is drawn more often. Some entries hold two or three
        // characters, so runs of white space occur as well as single ones.
        static constexpr std::array<std::string_view, 22> ws{" ",
                                                             " ",
                                                             " ",
                                                             "  ",
                                                             "   ",
                                                             "\t",
                                                             "\t\t",
                                                             "\xC2\xA0",
                                                             "\xC2\xA0 ",
                                                             "\xC2\x85",
                                                             "\x0B",
                                                             "\x0C",
                                                             "\x1C",
                                                             "\x1F",
                                                             "\xE1\x9A\x80",
                                                             "\xE2\x80\x80",
                                                             "\xE2\x80\x8A",
                                                             "\xE2\x80\xA8",
                                                             "\xE2\x80\xA9",
                                                             "\xE2\x80\xAF",
                                                             "\xE2\x81\x9F",
                                                             "\xE3\x80\x80"};
        // Three gaps in four are a plain space at once. The table adds more, as 3 of its 22
        // entries are that same space, which brings the total to about 78%.
        return below(4) != 0 ? std::string_view(" ") : pick(ws);
    }

    std::string_view word() {
        // Besides ordinary words the table holds non-ASCII text, option-like tokens and close
        // variants of "png" and "Profile", so that matching on word boundaries and letter case is
        // exercised. Keep the array size equal to the number of entries: a larger size would add
        // empty words.
        static constexpr std::array<std::string_view, 40> words{"a",
                                                                "the",
                                                                "cat",
                                                                "portrait",
                                                                "of",
                                                                "mountain",
                                                                "at",
                                                                "dawn",
                                                                "light",
                                                                "cinematic",
                                                                "8k",
                                                                "detailed",
                                                                "soft",
                                                                "vibrant",
                                                                "watercolor",
                                                                "woman",
                                                                "in",
                                                                "red",
                                                                "neon",
                                                                "rain",
                                                                "caf\xC3\xA9",
                                                                "\xD0\xBA\xD0\xBE\xD1\x82",
                                                                "\xE7\x8C\xAB",
                                                                "\xF0\x9F\x98\x80",
                                                                "na\xC3\xAFve",
                                                                "--ar",
                                                                "16:9",
                                                                "--v",
                                                                "6",
                                                                "png",
                                                                "PNG",
                                                                "pngx",
                                                                "xpng",
                                                                "png_",
                                                                "Profile",
                                                                "profiles",
                                                                "transparent",
                                                                "background",
                                                                "\xC3\xA9png",
                                                                "png\xCC\x81"};
        return pick(words);
    }

    // What stands between two words.
    std::string_view gap() {
        // Some entries contain no white space, so two words can be joined directly: "cat", ".png"
        // and "dawn" give "cat.pngdawn". The entry with a line feed splits one generated line in
        // two, whatever break style the file uses.
        static constexpr std::array<std::string_view, 12> odd{
            " \\ ", "\\", " .", ".", " . ", ", ", " , ", "\t.", "  .", ".png", "\\\n", "\xC2\xA0."};
        return one_in(12) ? pick(odd) : white_space();
    }

    // The leftovers of web pages, and near misses, each at the start of a line.
    std::string_view leftover() {
        // Real leftovers stand beside lines that differ from them in case, spacing, apostrophe or
        // look-alike letters. line() ends right after such an entry, so its trailing spaces stay
        // exactly as written here.
        static constexpr std::array<std::string_view, 20> lines{
            "Profile",
            "PROFILE",
            "Profile ",
            "  Profile",
            "Profiles of mountains at dawn light",
            "Profile Profile a b c d",
            "Profile picture of a cat on a mat",
            "PROF\xC4\xB0LE",
            "prof\xC4\xB1le",
            "Return to Adobe Stock's homepage",
            "return to adobe stoc\xE2\x84\xAA'\xC5\xBF HOMEPAGE",
            "Return to Adobe Stock\xE2\x80\x99s homepage",
            "No ALT text",
            "no alt TEXT  ",
            "No  ALT text",
            "A TRANSPARENT BACKGROUND cat with four legs",
            "tran\xC5\xBFparent bac\xE2\x84\xAAground image of a dog",
            "image of a cat on a sofa .png",
            ". a line that starts with a full stop",
            "\\ a line that starts with a backslash"};
        return pick(lines);
    }

    // Appends one line without its break, which file() adds. The single draw r is compared with
    // rising limits, so each branch covers the range left by those before it: 6% empty, 4% white
    // space only, 10% leftovers.
    void line(std::string& out, bool code_page) {
        const unsigned r = below(100);
        if (r < 6) return;  // an empty line
        if (r < 10) {
            // The count of 1 to 4 is drawn once, in the loop's initialiser, so a white-space line
            // is never empty.
            for (unsigned k = below(4) + 1; k > 0; --k) out += white_space();
            return;
        }
        if (r < 20) {
            // One leftover in three is indented, on top of any spaces the entry itself starts
            // with.
            if (one_in(3)) out += white_space();
            out += leftover();
            return;
        }
        // This takes r from 20 to 24, but only in a code-page file. The rest of such a file stays
        // UTF-8, so both encodings meet in one file.
        if (code_page && r < 25) {
            // "Рыжий кот на диване у окна" in Windows-1251.
            out +=
                "\xD0\xfb\xe6\xe8\xe9 \xea\xee\xf2 \xed\xe0 \xe4\xe8\xe2\xe0\xed\xe5 \xf3 "
                "\xee\xea\xed\xe0";
            return;
        }
        // The share of prefixed lines depends on the branch above: r = 22 gives a prefix in an
        // ordinary file but a code-page line in the other kind. That makes 7% of lines in the
        // first and 2% in the second.
        if (r < 27)
            out += pick(
                std::array<std::string_view, 3>{"/imagine prompt: ", "/imagine ", "prompt: "});
        if (one_in(6)) out += white_space();
        // 1 to 14 words, so this branch always writes some text.
        const unsigned n = below(14) + 1;
        for (unsigned i = 0; i < n; ++i) {
            // The gap goes before each word but the first, which leaves leading and trailing white
            // space to the separate draws around the loop.
            if (i) out += gap();
            out += word();
            if (one_in(40)) out += " transparent background";
            if (one_in(60)) out += "\xEF\xBB\xBF";  // a mark inside the text stays
        }
        if (one_in(8)) out += white_space();
        // Only in files marked by stray_, and then on about one ordinary line in 20. What follows
        // is ASCII or the end of the file, so the byte cannot combine with its successor into a
        // valid character.
        if (stray_ && one_in(20))
            out += pick(std::array<std::string_view, 3>{"\xFF", "\x98", "\xC3"});
        if (one_in(10)) out += pick(std::array<std::string_view, 4>{" .", ".", " \\", "\t"});
    }

    // Every random choice draws from this one generator, so an added, removed or reordered draw
    // changes all the output that follows it for a given seed.
    std::mt19937 rng_;
    bool stray_ = false;
};

}  // namespace corvalen::test
