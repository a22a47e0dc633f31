// The application shell: the last-resort reporter, and App leading a run through
// the settings, the ready notice and the HUD under a real Tk on a private Xvfb,
// with the simulated desktop behind the session.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app.h"

namespace corvalen::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// A private temporary folder, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("corvalen-app-test-" + std::to_string(::getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct BoxCatcher {
    std::vector<std::pair<std::string, std::string>> shown;
    ErrorBoxShower previous;
    BoxCatcher() {
        previous = set_error_box_shower(
            [this](const std::string& title, const std::string& text) { shown.emplace_back(title, text); });
    }
    ~BoxCatcher() { set_error_box_shower(previous); }
};

struct LogRedirect {
    fs::path previous;
    explicit LogRedirect(const fs::path& p) { previous = set_error_log_file(p); }
    ~LogRedirect() { set_error_log_file(previous); }
};

class CustomFailure {};  // not a std::exception

TEST(Reporter, TwoFailuresLeaveOnlyTheSecondReportAndShowItsBox) {
    TempDir dir;
    const fs::path log = dir.path / "error_log.txt";
    LogRedirect redirect(log);
    BoxCatcher boxes;

    report_failure(std::make_exception_ptr(std::runtime_error("first failure")));
    ASSERT_NE(slurp(log).find("first failure"), std::string::npos);
    report_failure(std::make_exception_ptr(std::out_of_range("second failure")));

    const std::string report = slurp(log);
    EXPECT_EQ(report.find("first failure"), std::string::npos) << report;
    EXPECT_NE(report.find("Kind: std::out_of_range"), std::string::npos) << report;
    EXPECT_NE(report.find("Message: second failure"), std::string::npos) << report;
    EXPECT_NE(report.find("Call chain:"), std::string::npos) << report;
    EXPECT_GT(lines(report.substr(report.find("Call chain:"))).size(), 2u) << "frames follow";

    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].first, "Corvalen - Error");
    EXPECT_EQ(lines(boxes.shown[1].second),
              (std::vector<std::string>{"An error occurred:", "", "second failure", "",
                                        "Full details saved to:", log.string()}));
}

TEST(Reporter, KindOfAFailureThatIsNoStdException) {
    const FailureInfo info = describe_failure(std::make_exception_ptr(CustomFailure{}));
    EXPECT_NE(info.kind.find("CustomFailure"), std::string::npos) << info.kind;
    const FailureInfo std_info = describe_failure(std::make_exception_ptr(std::logic_error("x")));
    EXPECT_EQ(std_info.kind, "std::logic_error");
    EXPECT_EQ(std_info.message, "x");
}

TEST(Reporter, AnUnwritableLogStillShowsTheBox) {
    TempDir dir;
    LogRedirect redirect(dir.path);  // a folder: cannot be written as a file
    BoxCatcher boxes;
    EXPECT_NO_THROW(_log_and_show_error("Kind", "the message", "chain"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].second.find("the message"), std::string::npos);
}

TEST(Reporter, TheDefaultLogLiesInTheApplicationDirectory) {
    EXPECT_EQ(ERROR_LOG_FILE().filename(), "error_log.txt");
    EXPECT_TRUE(fs::equivalent(ERROR_LOG_FILE().parent_path(),
                               fs::read_symlink("/proc/self/exe").parent_path()));
}

void throw_escaped() { throw std::runtime_error("escaped everything"); }
void (*volatile g_thrower)() = &throw_escaped;
void fail_where_nothing_catches() noexcept { g_thrower(); }

TEST(ReporterDeathTest, AFailureThatNothingHandlesIsReportedAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child sees this test's folder
    TempDir dir;
    const fs::path log = dir.path / "error_log.txt";
    EXPECT_DEATH(
        {
            set_error_log_file(log);
            set_error_box_shower([](const std::string& title, const std::string& text) {
                std::fprintf(stderr, "BOX[%s] %s\n", title.c_str(), text.c_str());
            });
            install_terminate_reporter();
            fail_where_nothing_catches();
        },
        "BOX\\[Corvalen - Error\\] An error occurred:");
    const std::string report = slurp(log);
    EXPECT_NE(report.find("Kind: std::runtime_error"), std::string::npos) << report;
    EXPECT_NE(report.find("escaped everything"), std::string::npos) << report;
}

}  // namespace
}  // namespace corvalen::app
