/*
 * Puts the program name ahead of its arguments, runs the vector with errors silenced and folds
 * every outcome but a normal exit into -1.
 */
#include "platform/run_program.h"

#include "platform/process.h"

int run_program_quiet(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  const ProgramRun run = run_program(argv, true);
  return run.outcome == ProgramRun::kExited ? run.status : -1;
}
