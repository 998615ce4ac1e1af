// The independent reader's dumps of the corpus files (`*.dump.txt`), and
// the same outline rendered from what our object layer reads, so that the
// two can be compared value by value.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"

namespace velmora::aaf_test {

// One line of a dump: its nesting depth and its tokens. A token is a word,
// a quoted text (unquoted here), or key=value with the value unquoted; text
// inside brackets stays one token.
struct DumpLine {
  int depth = 0;
  std::vector<std::string> tokens;
  std::string text;  // as written, for messages
};

std::vector<DumpLine> parse_dump(const std::vector<std::string>& lines);
std::vector<std::string> read_lines(const std::filesystem::path& path);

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
