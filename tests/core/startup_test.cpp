// What the runtime does at start-up, seen from fresh processes with the
// environment variables set or absent.

#include <signal.h>

#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/core/child_process.h"

namespace {

using core_test::ChildResult;
using core_test::EnvChange;
using core_test::probe_path;
using core_test::run_child;

// False asks for the variable to be absent, which is not the same as setting it to an empty
// string: the cases below expect an empty value to count as set.
const EnvChange kNoStatUnset{"zq_dont_use_memory_stat", false, ""};
const EnvChange kMonitorUnset{"zq_use_mutex_monitor", false, ""};

// For probes that must end normally with code 0. The checks do not stop the test, so the result is
// returned even after a failure, and callers may go on to examine incomplete output.
ChildResult run_probe(const char* probe, const char* mode, std::vector<EnvChange> env) {
  ChildResult result = run_child(probe_path(probe), {mode}, env);
  EXPECT_TRUE(result.started) << probe;
  EXPECT_TRUE(result.exited) << probe << " " << mode << " ended by signal " << result.signal;
  EXPECT_EQ(0, result.exitCode) << result.output;
  return result;
}

struct HeapReport {
  std::string kind;
  // Three readings of the counters: before counting is on, with one counted block alive, and after
  // that block and an older, uncounted one are released. The two sizes below belong to those
  // blocks and give the expected byte totals.
  uint64_t startBlocks = 0, startBytes = 0;
  uint64_t liveBlocks = 0, liveBytes = 0;
  uint64_t afterBlocks = 0, afterBytes = 0;
  uint64_t countedSize = 0, earlierSize = 0;
};

HeapReport parse_heap_report(const std::string& text) {
  HeapReport r;
  std::istringstream in(text);
  in >> r.kind >> r.startBlocks >> r.startBytes >> r.liveBlocks >> r.liveBytes >> r.afterBlocks >>
      r.afterBytes >> r.countedSize >> r.earlierSize;
  // Extraction stops at the first missing or malformed field, so the order read above must match
  // what the probe prints. Reaching the end of the text after the last number is not a failure.
  EXPECT_FALSE(in.fail()) << text;
  return r;
}

TEST(StartupTest, HeapIsChosenByDontUseMemoryStat) {
  struct Case {
    const char* label;
    EnvChange env;
    const char* kind;
  };
  // The presence of the variable decides, not its value: even "0" selects the plain heap.
  const Case kCases[] = {
      {"absent", kNoStatUnset, "stat"},
      {"empty", {"zq_dont_use_memory_stat", true, ""}, "plain"},
      {"one", {"zq_dont_use_memory_stat", true, "1"}, "plain"},
      {"zero", {"zq_dont_use_memory_stat", true, "0"}, "plain"},
  };
  for (const Case& c : kCases) {
    const ChildResult child = run_probe("core_probe", "heap", {c.env});
    EXPECT_EQ(c.kind, parse_heap_report(child.output).kind) << c.label << ": " << child.output;
  }
}

TEST(StartupTest, CountingHeapStartsAtZeroAndCountsOnlyWhileOn) {
  const HeapReport r = parse_heap_report(run_probe("core_probe", "heap", {kNoStatUnset}).output);
  ASSERT_EQ("stat", r.kind);
  // Counting is off from start-up: everything allocated so far went uncounted.
  EXPECT_EQ(0u, r.startBlocks);
  EXPECT_EQ(0u, r.startBytes);
  EXPECT_EQ(1u, r.liveBlocks);
  EXPECT_GE(r.countedSize, 100u);
  EXPECT_EQ(r.countedSize, r.liveBytes);
  // Releasing the block from before counting took the counters below zero.
  EXPECT_EQ(UINT64_MAX, r.afterBlocks);
  // Unsigned subtraction wraps: if the earlier block had 112 bytes, the expected total would be
  // 2^64 - 112.
  EXPECT_EQ(uint64_t{0} - r.earlierSize, r.afterBytes);
}

TEST(StartupTest, PlainHeapIgnoresCounting) {
  const HeapReport r = parse_heap_report(
      run_probe("core_probe", "heap", {{"zq_dont_use_memory_stat", true, ""}}).output);
  ASSERT_EQ("plain", r.kind);
  EXPECT_EQ(
      0u, r.startBlocks + r.startBytes + r.liveBlocks + r.liveBytes + r.afterBlocks + r.afterBytes);
  EXPECT_GE(r.countedSize, 100u);
}

TEST(StartupTest, MonitorsExistOnlyWithUseMutexMonitor) {
  struct Case {
    const char* label;
    EnvChange env;
    const char* want;
  };
  const Case kCases[] = {
      {"absent", kMonitorUnset, "null\n"},
      {"empty", {"zq_use_mutex_monitor", true, ""}, "monitor\n"},
      {"zero", {"zq_use_mutex_monitor", true, "0"}, "monitor\n"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.want, run_probe("core_probe", "monitor", {c.env}).output) << c.label;
  }
}

TEST(StartupTest, ManagerAndPoolsExistBeforeTheNextInitialisers) {
  EXPECT_EQ("created\n", run_probe("core_probe", "startup", {kNoStatUnset}).output);
}

TEST(StartupTest, AllocationWorksAtTheEndOfStaticDestruction) {
  for (const EnvChange& env : {kNoStatUnset, EnvChange{"zq_dont_use_memory_stat", true, ""}}) {
    EXPECT_EQ("teardown ok\n", run_probe("core_probe", "teardown", {env}).output)
        << env.name << env.set;
  }
}

TEST(StartupTest, MonitorWorksAtTheEndOfStaticDestruction) {
  // The per-thread slot is gone by then; correct use must still pass.
  EXPECT_EQ(
      "monitor teardown ok 4\n",
      run_probe("core_probe", "monitor-teardown", {{"zq_use_mutex_monitor", true, ""}}).output);
}

TEST(StartupTest, BufferPoolsAreNullUntilTheManagerIsCreated) {
  EXPECT_EQ("manager=null pools=null; manager=set heap=cached pools=8192,16384,32768\n",
            run_probe("core_probe_bare", "before", {kNoStatUnset}).output);
}

TEST(StartupTest, FirstAllocationCreatesTheManager) {
  EXPECT_EQ("manager=null; manager=set block=set pools=8192,16384,32768\n",
            run_probe("core_probe_bare", "lazy", {kNoStatUnset}).output);
}

TEST(StartupTest, RunsWithoutPoolsWhenTheirMemoryIsMissing) {
  // Missing pools are survivable, since the manager and a block still exist; a missing manager is
  // fatal, as the abort test below expects.
  EXPECT_EQ("manager=set block=set pools=null\n",
            run_probe("core_probe_bare", "no-pools", {kNoStatUnset}).output);
}

TEST(StartupTest, AbortsWithOneLineWhenTheManagerCannotBeAllocated) {
  const char* const kValues[] = {"", nullptr};  // plain heap, counting heap
  for (const char* value : kValues) {
    // An empty string still sets the variable, so null is what stands for leaving it out.
    const EnvChange env =
        value != nullptr ? EnvChange{"zq_dont_use_memory_stat", true, value} : kNoStatUnset;
    // run_child is called directly because run_probe would report the expected abort as a failure.
    const ChildResult child = run_child(probe_path("core_probe_bare"), {"no-manager"}, {env});
    ASSERT_TRUE(child.started);
    EXPECT_FALSE(child.exited) << child.output;
    EXPECT_EQ(SIGABRT, child.signal);
    // This must stop the test: for empty output, size() - 1 wraps to the same value as npos, which
    // find returns when there is no line feed, and the next check would pass.
    ASSERT_FALSE(child.output.empty());
    // The first line feed must also be the last character, which allows exactly one line: 30
    // characters of output need it at index 29.
    EXPECT_EQ(child.output.size() - 1, child.output.find('\n')) << child.output;
    EXPECT_NE(std::string::npos, child.output.find("memory manager")) << child.output;
  }
}

}  // namespace
