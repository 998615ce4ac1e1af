// What the FCPXML tests share: the corpus location, beside the shared test
// support's temporary folder and file reading.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/support.hpp"

namespace fcpxml_test {

inline std::filesystem::path corpus(const std::string& name) {
  return velmora::test_support::corpus_path("fcpxml") / name;
}

using velmora::test_support::read_file;
using velmora::test_support::TempDir;

}  // namespace fcpxml_test
