// The prompts file in memory, for sessions on the simulated desktop. Only the
// session's worker touches it while the session runs.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/bot.h"

namespace corvalen::test {

struct FakePrompts {
    std::vector<std::string> lines;
    bool file_exists = true;
    int cleaned = 0;
    std::vector<std::string> journal;  // the prompts recorded as sent
    bool journal_fails = false;        // recording a sent prompt throws
    bool remove_fails = false;         // taking a sent prompt out throws ("kept changing")
    int removals_failed = 0;

    bot::PromptsFile ops() {
        bot::PromptsFile p;
        p.ensure_exists = [this] { file_exists = true; };
        p.validate = [this] { return file_exists && !lines.empty(); };
        p.clean = [this] {
            ++cleaned;
            return static_cast<int>(lines.size());
        };
        p.peek = [this]() -> std::optional<std::string> {
            if (!file_exists || lines.empty()) return std::nullopt;
            return lines.front();
        };
        p.remove_sent = [this](const std::string& sent) {
            if (remove_fails) {
                ++removals_failed;
                throw std::filesystem::filesystem_error(
                    "the prompts file kept changing while it was being updated",
                    std::filesystem::path("Promt.txt"),
                    std::make_error_code(std::errc::device_or_resource_busy));
            }
            const auto it = std::find(lines.begin(), lines.end(), sent);
            if (it == lines.end()) return false;
            lines.erase(it);
            return true;
        };
        p.record_sent = [this](const std::string& sent) {
            if (journal_fails) throw std::runtime_error("disk full");
            journal.push_back(sent);
        };
        p.exists = [this] { return file_exists; };
        // The journal's last record still first in the file: a run ended in between.
        p.remove_journaled = [this]() -> std::optional<std::string> {
            if (journal.empty() || lines.empty() || lines.front() != journal.back())
                return std::nullopt;
            auto first = lines.front();
            lines.erase(lines.begin());
            return first;
        };
        return p;
    }
};

}  // namespace corvalen::test
