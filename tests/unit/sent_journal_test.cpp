// Reading the journal's latest records for the Sent view.
#include "core/sent_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_files.h"

namespace corvalen::sent_journal {
namespace {

using test::TempDir;
using test::write_bytes;

// Checks how the end of a journal file is read back as records. Each test writes a whole journal
// into its own temporary directory, then calls recent_records, with or without limits on record
// count and bytes. The result holds the records newest first and a flag telling whether older ones
// were left out; this helper reduces it to the prompts where times don't matter.
std::vector<std::string> prompts_of(const Recent& r) {
    std::vector<std::string> out;
    for (const auto& rec : r.records) out.push_back(rec.prompt);
    return out;
}

TEST(SentJournal, RecentRecordsComeNewestFirstWithTheirTimes) {
    TempDir dir;
    const auto journal = dir / "sent.txt";
    // A missing file gives an empty list, not an error.
    EXPECT_TRUE(recent_records(journal).records.empty()) << "no journal yet";
    write_bytes(journal,
                "2026-12-20 23:59:58\ta red fox crossing fresh snow\n"
                "2026-12-21 00:00:03\ta quiet harbour\tat night\r\n"  // an editor's CR
                "a line someone wrote by hand\n"
                "\n"
                "2026-12-21 00:01:10\tmountains over a still lake\n"
                "2026-12-21 00:01:5");  // torn: still being written
    const Recent r = recent_records(journal);
    // Skipped lines, such as the handwritten, blank and torn ones, do not count as older records
    // left out.
    EXPECT_FALSE(r.older_left_out);
    // Only the first tab separates time from prompt, so the second one stays in the text.
    EXPECT_EQ(r.records, (std::vector<Record>{
                             {"2026-12-21 00:01:10", "mountains over a still lake"},
                             {"2026-12-21 00:00:03", "a quiet harbour\tat night"},
                             {"2026-12-20 23:59:58", "a red fox crossing fresh snow"},
                         }));
}

TEST(SentJournal, ALongJournalGivesItsLatestRecordsAndSaysSo) {
    TempDir dir;
    const auto journal = dir / "sent.txt";
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += format_record("prompt number " + std::to_string(i), 0) + "\n";
    write_bytes(journal, text);
    // At most this many records...
    Recent r = recent_records(journal, 3);
    EXPECT_EQ(prompts_of(r), (std::vector<std::string>{"prompt number 49", "prompt number 48",
                                                       "prompt number 47"}));
    EXPECT_TRUE(r.older_left_out);
    // ...from at most this much of the end: a record cut at the start is not shown.
    const std::size_t line = text.size() / 50;
    // The average line rounds down to one byte less than a two-digit record, so this window holds
    // the last two records and 3 bytes of number 47.
    r = recent_records(journal, 100, 2 * line + 5);
    EXPECT_EQ(prompts_of(r), (std::vector<std::string>{"prompt number 49", "prompt number 48"}));
    EXPECT_TRUE(r.older_left_out);
    // All of it.
    r = recent_records(journal, 50);
    EXPECT_EQ(r.records.size(), 50u);
    // A limit equal to the record count leaves nothing out.
    EXPECT_FALSE(r.older_left_out);
    EXPECT_EQ(r.records.back().prompt, "prompt number 0");
}

}  // namespace
}  // namespace corvalen::sent_journal
