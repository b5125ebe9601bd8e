// A dry run against the run after it: the dry run leaves the sandbox exactly
// as it was and returns, publishes and counts what the run then does, with
// the same action for every entry.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "failing_file_system.h"
#include "install/installer.h"
#include "tests/support/isolation.h"

namespace {

using namespace engine_test;

// What one run (dry or not) gave: its code, its last published state, its
// counts and its entries' actions in one letter each (c create, r replace,
// k keep, - not decided).
struct Outcome {
  unsigned code = 0;
  SeenState end;
  unsigned long installed = 0;
  unsigned long kept = 0;
  std::string actions;
  std::string cause;  // what failed, why and where (the failure's keys and path)
};

Outcome run_once(FakeKit& kit, const std::wstring& target, RunMode mode) {
  const RunResult run = run_install<FakeKit, CountingFS>(kit, target, {}, mode);
  Outcome o;
  o.code = run.code;
  o.end = run.end;
  const InstallOutcome& outcome = run.outcome;
  o.installed = outcome.installed;
  o.kept = outcome.kept;
  if (!outcome.failure.empty())
    o.cause = std::string(failure_operation_key(outcome.failure.operation)) + " " +
              failure_reason_key(outcome.failure.reason()) + " " + N(outcome.failure.path);
  for (const PathChange change : outcome.changes)
    o.actions += change == PathChange::kCreate    ? 'c'
                 : change == PathChange::kReplace ? 'r'
                 : change == PathChange::kKeep    ? 'k'
                                                  : '-';
  return o;
}

std::string show(const Outcome& o) {
  return "code " + std::to_string(o.code) + ", state " + std::to_string(o.end.state) + " at " +
         std::to_string(o.end.percent) + "%, installed " + std::to_string(o.installed) + ", kept " +
         std::to_string(o.kept) + ", actions " + o.actions +
         (o.cause.empty() ? std::string() : ", " + o.cause);
}

// The dry run first, then the run; both must tell the same.
void expect_dry_run_as_run(FakeKit& kit, const Sandbox& box, const std::wstring& target,
                           unsigned code, const std::string& actions) {
  const Tree before = snapshot(box.root());
  const Outcome dry = run_once(kit, target, RunMode::kDryRun);
  EXPECT_EQ(before, snapshot(box.root())) << describe(snapshot(box.root()));
  EXPECT_TRUE(kit.copies.empty()) << "a dry run copied an entry";
  const Outcome real = run_once(kit, target, RunMode::kInstall);
  EXPECT_EQ(show(real), show(dry));
  EXPECT_EQ(real.end.message, dry.end.message);
  EXPECT_EQ(code, real.code) << show(real);
  EXPECT_EQ(actions, real.actions) << show(real);
}

TEST(InstallerDryRun, DecidesAsTheRunAfterIt) {
  // clang-format off
  const struct Case {
    const char* name;
    std::function<void(const Sandbox&)> prepare;
    std::vector<KitFile> kit;
    unsigned code;
    std::string actions;
    const char* target;  // below the sandbox; null: its target
  } kCases[] = {
      {"dates, and new directories",
       [](const Sandbox& box) {
         write_file(box.at("newer.txt"), "user's", kNewDate);
         write_file(box.at("equal.txt"), "user's", kKitDate);
         write_file(box.at("older.txt"), "user's", kOldDate);
       },
       {{"newer.txt", "k", kKitDate}, {"equal.txt", "k", kKitDate},
        {"older.txt", "k", kKitDate}, {"new\\deep/n.txt", "k", kKitDate}},
       0, "kkrc", nullptr},
      // The run finds its own copy under a repeated name, dated as its entry.
      {"a name repeated, newer then older", [](const Sandbox&) {},
       {{"a.txt", "1", kKitDate}, {"a.txt", "2", kKitDate + 10}, {"a.txt", "3", kKitDate}},
       0, "crk", nullptr},
      {"names that differ in letter case only", [](const Sandbox&) {},
       {{"a.txt", "1", kKitDate}, {"A.txt", "2", kKitDate}}, 0, "cc", nullptr},
      {"the same file through a link in the path",
       [](const Sandbox& box) {
         fs::create_directories(box.at("real"));
         fs::create_directory_symlink("real", box.at("alias"));
       },
       {{"real/f.txt", "1", kKitDate}, {"alias/f.txt", "2", kKitDate}}, 0, "ck", nullptr},
      {"a pipe at an entry's path",
       [](const Sandbox& box) { ASSERT_EQ(0, ::mkfifo(box.at("p").c_str(), 0600)); },
       {{"p", "k", kKitDate}}, 0, "r", nullptr},
      {"a copy where a later entry needs a directory", [](const Sandbox&) {},
       {{"x", "1", kKitDate}, {"x/y", "2", kKitDate}}, 3, "c-", nullptr},
      {"a directory made where a later entry is a file", [](const Sandbox&) {},
       {{"d/e", "1", kKitDate}, {"d", "2", kKitDate}}, 87, "c-", nullptr},
      {"a directory at an entry's path",
       [](const Sandbox& box) {
         write_file(box.at("first.txt"), "user's", kOldDate);
         fs::create_directories(box.at("sub/blocked"));
       },
       {{"first.txt", "k", kKitDate}, {"sub/blocked", "k", kKitDate}}, 87, "r-", nullptr},
      {"a name the kit reader refuses", [](const Sandbox&) {},
       {{"ok.txt", "k", kKitDate}, {"../out.txt", "k", kKitDate}}, 13, "c-", nullptr},
      {"a target below a regular file",
       [](const Sandbox& box) { ASSERT_TRUE(make_file(box.root() + "/file", "not a directory")); },
       {{"a.txt", "k", kKitDate}}, 3, "-", "file/t/"},
      {"a target not there yet", [](const Sandbox&) {},
       {{"a.txt", "k", kKitDate}, {"b/c.txt", "k", kKitDate}}, 0, "cc", "new/t/"},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    ASSERT_TRUE(box.ok());
    c.prepare(box);
    FakeKit kit;
    for (const KitFile& f : c.kit) kit.add(f.name, f.data, f.date);
    const std::wstring target = c.target ? W(box.root() + "/" + c.target) : box.wtarget();
    expect_dry_run_as_run(kit, box, target, c.code, c.actions);
  }
}

// A directory the user may not write: the dry run stops with the code of
// the write that the run then sees refused, a copy's or an original's
// backup alike.
TEST(InstallerDryRun, ADirectoryTheUserMayNotWriteStopsItAsTheRun) {
  if (!tolm8_test::running_as_root())
    GTEST_SKIP() << "needs root to give the target to another user";
  for (const char* first : {"new.txt", "old.txt"}) {
    SCOPED_TRACE(first);
    Sandbox box;
    ASSERT_TRUE(box.ok());
    write_file(box.at("old.txt"), "user's", kOldDate);
    // The temporary directory is the user's, the target is not.
    ASSERT_EQ(0, ::chmod(box.root().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(box.target().c_str(), 0755));
    ASSERT_EQ(0, ::chown(box.tmp().c_str(), tolm8_test::kNobodyUid, tolm8_test::kNobodyGid));
    FakeKit kit;
    kit.add(first, "k", kKitDate);
    kit.add(std::string(first) == "new.txt" ? "old.txt" : "new.txt", "k", kKitDate);
    const Tree before = snapshot(box.root());
    const tolm8_test::ChildRun child = tolm8_test::run_unprivileged([&](std::string& note) {
      const Outcome dry = run_once(kit, box.wtarget(), RunMode::kDryRun);
      const Outcome real = run_once(kit, box.wtarget(), RunMode::kInstall);
      note = "dry run: " + show(dry) + "; run: " + show(real);
      // With copy lanes the run may decide a later entry before the copy
      // that failed has reported: what counts is where and how it stopped.
      const bool same = dry.code == real.code && dry.end.state == real.end.state &&
                        dry.end.percent == real.end.percent && dry.installed == real.installed &&
                        dry.kept == real.kept && dry.cause == real.cause &&
                        real.cause.find(" permission-denied ") != std::string::npos;
      return same && real.code != 0 ? 0 : 1;
    });
    ASSERT_TRUE(child.started) << child.message;
    EXPECT_EQ(0, child.exitCode) << child.message;
    EXPECT_EQ(before, snapshot(box.root())) << describe(snapshot(box.root()));
  }
}

}  // namespace
