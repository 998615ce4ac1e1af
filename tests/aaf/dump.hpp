// The outline of the independent reader's dumps of the corpus files
// (`*.dump.txt`, parsed by the shared test support) rendered from what our
// object layer reads, so that the two can be compared value by value.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "tests/support/dump.hpp"
#include "tests/support/support.hpp"

namespace velmora::aaf_test {

using test_support::DumpLine;
using test_support::parse_dump;
using test_support::read_lines;

// The outline of a file, line for line as the dumps lay it out.
std::vector<std::string> render_dump(const aaf::File& file);

// A Python-style repr of a text (the quoting the dumps use).
std::string py_repr(const std::string& text);

// Every component met while rendering: its media_kind() and the kind the
// dump layout shows (the data definition's stored name).
struct KindCheck {
  std::string shown;
  std::string media_kind;
};
std::vector<KindCheck>& kind_checks();

}  // namespace velmora::aaf_test
