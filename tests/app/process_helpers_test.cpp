// The process helpers the wizard uses: where it runs from, and running the
// description viewer without a command interpreter.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/process_paths.h"
#include "platform/run_program.h"
#include "tests/app/wizard_test_support.h"

namespace {

using namespace wizard_test;

TEST(ProcessHelpers, LinkTargetIsReadWhole) {
  ScopedTempDir dir;
  const std::string link = dir.at("link");
  const std::string target = "/" + std::string(3000, 'x') + "/tolm8-setup";
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  EXPECT_EQ(target, read_link_target(link));
  EXPECT_EQ("", read_link_target(dir.at("missing")));
  EXPECT_EQ(fs::read_symlink("/proc/self/exe").string(), read_link_target("/proc/self/exe"));
}

TEST(ProcessHelpers, CurrentDirectory) {
  EXPECT_EQ(fs::current_path().string(), current_directory());
}

TEST(ProcessHelpers, RunsProgramDirectlyWithItsArgumentUnchanged) {
  ScopedTempDir dir;
  const std::string script = dir.at("viewer");
  const std::string out = dir.at("args.txt");
  make_file(script, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out + "'\necho noise >&2\nexit 7\n");
  fs::permissions(script, fs::perms::owner_all);
  // Blanks, a leading dash and shell characters reach the program as they are.
  EXPECT_EQ(7, run_program_quiet(script, {"-x /a b/$HOME;*"}));
  EXPECT_EQ("-x /a b/$HOME;*|", read_file(out));
  EXPECT_EQ(-1, run_program_quiet(dir.at("no-such-program"), {}));
}

}  // namespace
