// The daily log file, with a clock of the test's own and a temp folder; and
// once with the services' defaults, through a copy of a small program.

#include "framework/logger/sink/per_day_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/logger/logger.h"
#include "framework/task/timing_task_service.h"
#include "tests/support/child_process.h"
#include "tests/support/local_time.h"
#include "tests/support/log_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::local_time;
using test_support::occurrences;
using test_support::read_file;
using test_support::wait_until;

// Whether this process has the file open.
bool open_here(const std::string& path) {
  std::error_code ec;
  const fs::path wanted = fs::canonical(path, ec);
  if (ec) return false;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code gone;  // the iterator's own descriptor, or one closed meanwhile
    if (fs::read_symlink(fd.path(), gone) == wanted) return true;
  }
  return false;
}

class per_day_file : public ::testing::Test {
 protected:
  void SetUp() override { zone_.set("CST-8"); }

  logger::sink::per_day_options_t options() {
    return {dir_.path(), [this] { return now_.load(); }};
  }
  std::string file(const std::string& date) const { return dir_.file("t-" + date + ".log"); }

  // Log lines of the timing-task service.
  void on_log(logger::level_t, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    service_log_.push_back(text);
  }

  test_support::scoped_tz_t zone_;
  test_support::temp_dir_t dir_{"tapir-perday"};
  std::atomic<std::time_t> now_{0};
  std::mutex mutex_;
  std::vector<std::string> service_log_;
};

TEST_F(per_day_file, name_is_the_local_date) {
  EXPECT_EQ(logger::sink::daily_file_path("/x/log", "arena", local_time(2017, 11, 30, 23, 59, 59)),
            fs::path("/x/log/arena-20171130.log"));
  EXPECT_EQ(logger::sink::daily_file_path("/x/log", "ktapir_deskhub", local_time(2018, 1, 2, 0, 0, 0)),
            fs::path("/x/log/ktapir_deskhub-20180102.log"));
}

TEST_F(per_day_file, next_midnight_is_the_start_of_the_next_local_date) {
  EXPECT_EQ(logger::sink::next_local_midnight(local_time(2017, 11, 30, 8, 5, 9)), local_time(2017, 12, 1, 0, 0, 0));
  EXPECT_EQ(logger::sink::next_local_midnight(local_time(2017, 12, 31, 23, 59, 59)), local_time(2018, 1, 1, 0, 0, 0));
  EXPECT_EQ(logger::sink::next_local_midnight(local_time(2017, 12, 31, 0, 0, 0)), local_time(2018, 1, 1, 0, 0, 0));
  // A zone with daylight saving: the night the clocks go forward.
  zone_.set("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(logger::sink::next_local_midnight(local_time(2023, 3, 25, 12, 0, 0)), local_time(2023, 3, 26, 0, 0, 0));
  EXPECT_EQ(logger::sink::next_local_midnight(local_time(2023, 10, 28, 23, 30, 0)), local_time(2023, 10, 29, 0, 0, 0));
}

TEST_F(per_day_file, lines_before_midnight_go_to_the_old_file_and_after_it_to_the_new) {
  now_ = local_time(2001, 5, 6, 23, 59, 58);
  {
    logger::logger_t log;
    task::timing_task_service_t timing([this](logger::level_t l, const std::string& t) { on_log(l, t); });
    logger::sink::per_day_file_t day_file(log, timing, "t", options());
    EXPECT_TRUE(fs::exists(file("20010506")));
    EXPECT_TRUE(open_here(file("20010506")));

    log.write(logger::info, "before midnight");
    // The midnight task first looks two seconds after the add, at midnight
    // on the clock, which by then reads the new date.
    now_ = local_time(2001, 5, 7, 0, 0, 1);
    timing.start();
    // The new date's file is made before the old one is closed: wait for
    // the close itself.
    ASSERT_TRUE(wait_until([&] { return fs::exists(file("20010507")) && !open_here(file("20010506")); }));
    // Closing the old file put its lines on disk.
    EXPECT_EQ(occurrences(read_file(file("20010506")), "info [before midnight]\r\n"), 1u);

    // The file opens before the new sink is added; stopping waits for the
    // midnight task to end.
    timing.stop();
    log.write(logger::info, "after midnight");
  }  // the service lets go of its tasks and the logger of the sink: the file closes

  const std::string old_day = read_file(file("20010506"));
  const std::string new_day = read_file(file("20010507"));
  EXPECT_EQ(occurrences(old_day, "after midnight"), 0u) << old_day;
  // One sink only after the switch: the line is there once.
  EXPECT_EQ(occurrences(new_day, "info [after midnight]\r\n"), 1u) << new_day;
  EXPECT_EQ(occurrences(new_day, "before midnight"), 0u) << new_day;
}

TEST_F(per_day_file, the_switch_waits_for_midnight_on_the_clock) {
  now_ = local_time(2001, 5, 6, 23, 59, 58);
  test_support::write_file(file("20010506"), "earlier run\r\n");
  {
    logger::logger_t log;
    task::timing_task_service_t timing([this](logger::level_t l, const std::string& t) { on_log(l, t); });
    logger::sink::per_day_file_t day_file(log, timing, "t", options());
    log.write(logger::info, "one");
    // The flush task's first run lies in the past for the timing service:
    // it runs at the start. The midnight task first looks two seconds after
    // the add, finds the clock still before midnight, and only waits.
    timing.start();
    // The flush task runs after it and puts the line on disk.
    ASSERT_TRUE(wait_until([&] { return occurrences(read_file(file("20010506")), "one") == 1; }));
    EXPECT_FALSE(fs::exists(file("20010507")));
    EXPECT_TRUE(open_here(file("20010506")));
    // Midnight on the clock: the switch follows within the wait.
    now_ = local_time(2001, 5, 7, 0, 0, 1);
    ASSERT_TRUE(wait_until([&] { return fs::exists(file("20010507")) && !open_here(file("20010506")); }));
    // Stopping waits for the midnight task to end, so the next line meets
    // the new sink.
    timing.stop();
    log.write(logger::info, "two");
  }
  const std::string old_day = read_file(file("20010506"));
  const std::string new_day = read_file(file("20010507"));
  EXPECT_EQ(old_day.substr(0, 13), "earlier run\r\n");
  EXPECT_EQ(occurrences(old_day, "info [one]\r\n"), 1u) << old_day;
  EXPECT_EQ(occurrences(old_day, "two"), 0u) << old_day;
  EXPECT_EQ(occurrences(new_day, "info [two]\r\n"), 1u) << new_day;
}

TEST_F(per_day_file, the_first_switch_follows_the_clock_not_the_date_the_timer_was_armed_for) {
  // A second before midnight on a clock far ahead of the system's, stepped
  // past it after the add: the switch follows the clock within a minute.
  now_ = local_time(2100, 1, 1, 23, 59, 59);
  {
    logger::logger_t log;
    task::timing_task_service_t timing([this](logger::level_t l, const std::string& t) { on_log(l, t); });
    logger::sink::per_day_file_t day_file(log, timing, "t", options());
    log.write(logger::info, "old day");
    now_ = local_time(2100, 1, 2, 0, 0, 1);
    timing.start();
    ASSERT_TRUE(wait_until([&] { return fs::exists(file("21000102")) && !open_here(file("21000101")); }));
    timing.stop();
    log.write(logger::info, "new day");
  }
  EXPECT_EQ(occurrences(read_file(file("21000101")), "info [old day]\r\n"), 1u);
  EXPECT_EQ(occurrences(read_file(file("21000102")), "info [new day]\r\n"), 1u);
}

TEST_F(per_day_file, flush_task_puts_buffered_lines_on_disk) {
  // The clock a little behind the real one: the flush task's first run
  // (now + 10 s) has passed, so it runs at the start.
  now_ = std::time(nullptr) - 20;
  logger::logger_t log;
  task::timing_task_service_t timing([this](logger::level_t l, const std::string& t) { on_log(l, t); });
  logger::sink::per_day_file_t day_file(log, timing, "t", options());
  const fs::path path = logger::sink::daily_file_path(dir_.path(), "t", now_);
  log.write(logger::info, "short line");
  EXPECT_EQ(read_file(path.string()), "");  // still in the stream's buffer
  timing.start();
  EXPECT_TRUE(wait_until([&] { return occurrences(read_file(path.string()), "info [short line]\r\n") == 1; }));
  timing.stop();
}

TEST_F(per_day_file, lines_from_many_threads_are_whole) {
  now_ = local_time(2001, 5, 6, 10, 0, 0);
  {
    logger::logger_t log;
    task::timing_task_service_t timing([this](logger::level_t l, const std::string& t) { on_log(l, t); });
    logger::sink::per_day_file_t day_file(log, timing, "t", options());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&log, t] {
        const std::string text = "writer " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t));
        for (int i = 0; i < 500; ++i) log.write(logger::info, text);
      });
    }
    for (auto& w : writers) w.join();
  }
  const std::string text = read_file(file("20010506"));
  for (int t = 0; t < 4; ++t) {
    const std::string line = "info [writer " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t)) + "]\r\n";
    EXPECT_EQ(occurrences(text, line), 500u) << t;
  }
  EXPECT_EQ(occurrences(text, "\r\n"), 2000u);
}

TEST_F(per_day_file, unusable_log_folder_still_returns_and_a_later_midnight_recovers) {
  now_ = local_time(2001, 5, 6, 23, 59, 59);
  test_support::temp_dir_t parent;
  test_support::write_file(parent.file("log"), "a plain file where the folder should be");
  logger::sink::per_day_options_t opts{parent.file("log"), [this] { return now_.load(); }};

  const std::string next = parent.file("log/t-20010507.log");
  {
    logger::logger_t log;
    task::timing_task_service_t timing([this](logger::level_t l, const std::string& t) { on_log(l, t); });
    std::unique_ptr<logger::sink::per_day_file_t> day_file;
    ASSERT_NO_THROW(day_file = std::make_unique<logger::sink::per_day_file_t>(log, timing, "t", opts));
    EXPECT_NO_THROW(log.write(logger::info, "dropped"));

    // The folder becomes usable; the next midnight opens the new date's file.
    fs::remove(parent.file("log"));
    now_ = local_time(2001, 5, 7, 0, 0, 1);
    timing.start();
    ASSERT_TRUE(wait_until([&] { return fs::exists(next); }));
    timing.stop();  // the midnight task has added its sink
    log.write(logger::info, "kept");
  }
  EXPECT_EQ(occurrences(read_file(next), "info [kept]\r\n"), 1u);
  EXPECT_EQ(occurrences(read_file(next), "dropped"), 0u);
}

TEST(per_day_file_default, log_folder_beside_the_executable_is_made_and_appended_to) {
  test_support::temp_dir_t dir("tapir-daylog");
  const std::string exe = test_support::install_copy(std::string(TAPIR_BIN_DIR) + "/logger_child", dir.path());
  for (const char* text : {"first start", "second start"}) {
    test_support::child_process_t child(exe, {"log", text}, dir.path(), dir.file("out.txt"));
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(20)), 0) << child.output();
  }
  // One file of the local date (two if the runs straddled midnight).
  std::string all;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.file("log"))) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.size(), std::string("child-YYYYMMDD.log").size()) << name;
    EXPECT_EQ(name.substr(0, 6), "child-") << name;
    all += read_file(entry.path().string());
    ++files;
  }
  EXPECT_GE(files, 1);
  EXPECT_LE(files, 2);
  // The system clock, as the child's file name follows it (not std::time(),
  // which can trail it by a few milliseconds at midnight).
  const fs::path today = logger::sink::daily_file_path(
      dir.file("log"), "child", static_cast<std::time_t>(test_support::seconds_now()));
  EXPECT_TRUE(fs::exists(today)) << today;
  EXPECT_EQ(occurrences(all, " info [first start]\r\n"), 1u) << all;
  EXPECT_EQ(occurrences(all, " info [second start]\r\n"), 1u) << all;
  EXPECT_LT(all.find("first start"), all.find("second start"));
}

}  // namespace
