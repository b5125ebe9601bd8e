#include "install/install_process_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/waiting.h"

namespace {

struct DummyKit {};
using Data = BasicInstallProcessData<DummyKit>;

TEST(InstallProcessDataTest, InitAddsTheSeparatorOnlyWhereNeeded) {
  const struct {
    const wchar_t* given;
    const wchar_t* stored;
  } kCases[] = {
      {L"/srv/t", L"/srv/t/"},
      {L"/srv/t/", L"/srv/t/"},
      {L"/srv/t\\", L"/srv/t\\"},
      {L"", L""},
      {L"/", L"/"},
      {L"rel", L"rel/"},
  };
  for (const auto& c : kCases) {
    Data data;
    DummyKit kit;
    data.init(&kit, c.given);
    DummyKit* gotKit = nullptr;
    std::wstring target = L"junk";
    data.get(gotKit, target);
    EXPECT_EQ(&kit, gotKit);
    EXPECT_EQ(std::wstring(c.stored), target);
  }
}

TEST(InstallProcessDataTest, InitResetsTheRunButKeepsTheMessage) {
  Data data;
  DummyKit kit;
  data.setInstallState(87, L"preparing", 42);
  data.setCancel(true);
  data.init(&kit, L"/t");
  unsigned state = 1;
  std::wstring message;
  int percent = 1;
  data.getInstallState(state, message, percent);
  EXPECT_EQ(0u, state);
  EXPECT_EQ(L"preparing", message);
  EXPECT_EQ(0, percent);
  EXPECT_FALSE(data.isCancelled());
  data.setCancel(true);
  EXPECT_TRUE(data.isCancelled());
}

// A request from outside the front end (a termination signal) counts as a
// cancel from the moment it says so, across init(), until it is taken away.
std::atomic<int> s_request{0};
int request() { return s_request.load(); }

TEST(InstallProcessDataTest, ACancelRequestCountsBesideTheFlag) {
  Data data;
  DummyKit kit;
  s_request = 0;
  data.setCancelRequest(&request);
  data.init(&kit, L"/t");
  EXPECT_FALSE(data.isCancelled());
  s_request = 15;
  EXPECT_TRUE(data.isCancelled());
  data.init(&kit, L"/t");
  EXPECT_TRUE(data.isCancelled());
  data.setCancelRequest(nullptr);
  EXPECT_FALSE(data.isCancelled());
}

TEST(InstallProcessDataTest, ANewRecordIsEmpty) {
  Data data;
  // A non-null pointer that is never dereferenced; it shows that get() really writes null.
  DummyKit* kit = reinterpret_cast<DummyKit*>(1);
  std::wstring target = L"junk";
  data.get(kit, target);
  EXPECT_EQ(nullptr, kit);
  EXPECT_TRUE(target.empty());
  unsigned state = 1;
  std::wstring message = L"junk";
  int percent = 1;
  data.getInstallState(state, message, percent);
  EXPECT_EQ(0u, state);
  EXPECT_TRUE(message.empty());
  EXPECT_EQ(0, percent);
  EXPECT_FALSE(data.isCancelled());
}

// The three state fields always travel together: a reader racing a writer
// never sees a message of one state with the code or percentage of another.
TEST(InstallProcessDataTest, StateIsNeverSeenHalfWritten) {
  Data data;
  data.setInstallState(0, L"state 0 with a long enough text to need the heap", 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (unsigned i = 1; !done; ++i)
      data.setInstallState(
          i, L"state " + std::to_wstring(i) + L" with a long enough text to need the heap",
          static_cast<int>(i % 101));
  });
  int mismatches = 0;
  for (int reads = 0; reads < 200000; ++reads) {
    unsigned state = 0;
    std::wstring message;
    int percent = 0;
    data.getInstallState(state, message, percent);
    if (message !=
            L"state " + std::to_wstring(state) + L" with a long enough text to need the heap" ||
        percent != static_cast<int>(state % 101))
      ++mismatches;
  }
  done = true;
  writer.join();
  EXPECT_EQ(0, mismatches);
}

}  // namespace

// A waiter is woken by the final state, whichever it is (100 percent, a
// failure, a cancellation), but not by the states of a running installation;
// init() starts over.
TEST(InstallProcessDataTest, OnlyAFinalStateEndsTheWaitForIt) {
  InstallProcessData data;
  data.init(nullptr, L"/t");
  EXPECT_FALSE(data.waitForFinalState(1));
  for (const auto& final :
       {std::make_pair(0u, 100), std::make_pair(87u, 40), std::make_pair(1223u, 0)}) {
    data.init(nullptr, L"/t");
    data.setInstallState(0, L"/t/a", 99);
    EXPECT_FALSE(data.waitForFinalState(1)) << "a running state is not final";
    std::atomic<bool> set{false};
    const pid_t waiter = tolm8_test::current_thread_id();
    std::thread worker([&] {
      // The state comes while the waiter is waiting for it.
      tolm8_test::wait_until([&] { return tolm8_test::thread_is_asleep(waiter); });
      set = true;
      data.setInstallState(final.first, L"end", final.second);
    });
    // Far longer than the worker needs: only its state can end the wait early.
    EXPECT_TRUE(data.waitForFinalState(60000));
    EXPECT_TRUE(set);
    worker.join();
    EXPECT_TRUE(data.waitForFinalState(0)) << "a final state stays final";
  }
  data.init(nullptr, L"/t");
  EXPECT_FALSE(data.waitForFinalState(0));
}
