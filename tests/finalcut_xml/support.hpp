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

// A path from the root ("/m/a.wav") as the reader gives it for a document
// in a temporary folder, and for one of the corpus.
inline std::string in_temp(std::string_view rooted) {
  return velmora::test_support::rooted_here(std::filesystem::temp_directory_path(), rooted);
}
inline std::string in_corpus(std::string_view rooted) {
  return velmora::test_support::rooted_here(velmora::test_support::corpus_dir(), rooted);
}

using velmora::test_support::read_file;
using velmora::test_support::TempDir;

}  // namespace fcpxml_test
