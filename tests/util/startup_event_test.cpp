// The start-up event is a named semaphore created by the program that waits
// for it; set_startup_event only opens and posts it.

#include "framework/util/startup_event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <unistd.h>

#include <string>

namespace {

// A unique name per test run, so parallel runs and a real deskhub on this
// machine never share one.
struct event_names_t {
  std::wstring windows_name;
  std::string posix_name;
};

event_names_t unique_names(const char* tag) {
  const std::string base = std::string("tapir_test_") + tag + "_" + std::to_string(::getpid());
  return {L"Global\\" + std::wstring(base.begin(), base.end()), "/" + base};
}

TEST(startup_event, existing_event_is_posted_once) {
  const event_names_t names = unique_names("posted");
  sem_t* waiter = sem_open(names.posix_name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(waiter, SEM_FAILED);

  EXPECT_TRUE(util::set_startup_event(names.windows_name));
  EXPECT_EQ(sem_trywait(waiter), 0);   // the waiter wakes
  EXPECT_EQ(sem_trywait(waiter), -1);  // exactly once

  sem_close(waiter);
  sem_unlink(names.posix_name.c_str());
}

TEST(startup_event, missing_event_is_skipped_and_not_created) {
  const event_names_t names = unique_names("missing");
  EXPECT_FALSE(util::set_startup_event(names.windows_name));
  EXPECT_EQ(sem_open(names.posix_name.c_str(), 0), SEM_FAILED);
}

TEST(startup_event, name_without_a_prefix_is_used_as_it_is) {
  const event_names_t names = unique_names("bare");
  sem_t* waiter = sem_open(names.posix_name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(waiter, SEM_FAILED);
  const std::wstring bare(names.posix_name.begin() + 1, names.posix_name.end());
  EXPECT_TRUE(util::set_startup_event(bare));
  EXPECT_EQ(sem_trywait(waiter), 0);
  sem_close(waiter);
  sem_unlink(names.posix_name.c_str());
}

}  // namespace
