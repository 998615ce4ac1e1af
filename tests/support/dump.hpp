// The independent AAF reader's dumps of the corpus files (`<stem>.dump.txt`
// beside `<stem>.aaf`): one parser for every test that takes expected values
// from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test_support {

// One line of a dump: its nesting depth (two spaces a level), its text
// without the indentation and, in a tree, the lines nested under it.
struct DumpLine {
  int depth = 0;
  std::string text;
  std::vector<DumpLine> children;

  // The first word: the object's class, or the line's keyword.
  std::string cls() const { return text.substr(0, text.find(' ')); }
  // A token is a word, a quoted text (unquoted here) or key=value with the
  // value unquoted; text inside brackets stays one token, its quoted texts
  // kept as written.
  std::vector<std::string> tokens() const;
};

// The dump beside an AAF file.
std::filesystem::path dump_path(const std::filesystem::path& aaf_file);

// The lines in order, none nested.
std::vector<DumpLine> parse_dump(const std::vector<std::string>& lines);
// The lines nested by indentation; blank lines are passed over.
std::vector<DumpLine> dump_tree(const std::vector<std::string>& lines);
std::vector<DumpLine> read_dump_tree(const std::filesystem::path& dump);

// A Python string literal ('...' or "..." with backslash escapes) starting at
// text[i]; returns the decoded text (UTF-8) and moves i past the literal.
std::string unquote(std::string_view text, std::size_t& i);
// A whole literal.
std::string unquote(std::string_view literal);

// The text after " key=" up to the next blank; nullopt when absent.
std::optional<std::string> dump_field(std::string_view text, std::string_view key);
// The quoted text after " key=", decoded; nullopt when absent or None.
std::optional<std::string> dump_quoted_field(std::string_view text, std::string_view key);

// An `essence` line: an embedded essence's mob, stream size and first bytes.
struct DumpedEssence {
  std::string mob;
  std::uint64_t size = 0;
  std::string first_hex;
};
std::vector<DumpedEssence> dumped_essences(const std::filesystem::path& dump);
// The count of the ESSENCEDATA line; nullopt when the dump has none (the
// reader could not open the file).
std::optional<std::size_t> dumped_essence_count(const std::filesystem::path& dump);

}  // namespace velmora::test_support
