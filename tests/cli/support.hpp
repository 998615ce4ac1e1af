// What the command-line tests share: the built programs, run as the user
// runs them.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "tests/support/support.hpp"

namespace cli_test {

namespace fs = std::filesystem;

inline const fs::path BIN = VELMORA_BIN_DIR;

// Runs a built program with `args`, both outputs captured.
inline velmora::process::Result run(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return velmora::test_support::run_program(argv, std::chrono::milliseconds(120'000));
}

// The command line, its outputs with "\n" ending each line on every system.
inline velmora::process::Result velmora_cli(const std::vector<std::string>& args) {
  velmora::process::Result r = run(velmora::test_support::program_path("velmora"), args);
  r.out = velmora::test_support::printed_lines(r.out);
  r.err = velmora::test_support::printed_lines(r.err);
  return r;
}

}  // namespace cli_test
