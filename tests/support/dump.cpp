#include "tests/support/dump.hpp"

#include <stdexcept>
#include <utility>

#include "platform/utf8/utf8.hpp"
#include "tests/support/support.hpp"

namespace velmora::test_support {

namespace fs = std::filesystem;

namespace {

char32_t hex_value(std::string_view text, std::size_t& i, std::size_t digits) {
  if (i + digits > text.size()) throw std::runtime_error("short escape in " + std::string(text));
  const std::string part(text.substr(i, digits));
  i += digits;
  return static_cast<char32_t>(std::stoul(part, nullptr, 16));
}

// " key=", searched for in a line.
std::string key_marker(std::string_view key) {
  std::string marker(1, ' ');
  marker += key;
  marker += '=';
  return marker;
}

DumpLine line_of(const std::string& text) {
  DumpLine line;
  const std::size_t indent = std::min(text.find_first_not_of(' '), text.size());
  line.depth = static_cast<int>(indent / 2);
  line.text = text.substr(indent);
  return line;
}

}  // namespace

fs::path dump_path(const fs::path& aaf_file) { return fs::path(aaf_file).replace_extension(".dump.txt"); }

std::string unquote(std::string_view s, std::size_t& i) {
  const char quote = s[i++];
  std::string out;
  while (i < s.size() && s[i] != quote) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i++];
      continue;
    }
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': utf8::append(out, hex_value(s, i, 2)); break;
      case 'u': utf8::append(out, hex_value(s, i, 4)); break;
      case 'U': utf8::append(out, hex_value(s, i, 8)); break;
      default: out += e;
    }
  }
  ++i;
  return out;
}

std::string unquote(std::string_view literal) {
  std::size_t i = 0;
  return unquote(literal, i);
}

std::vector<std::string> DumpLine::tokens() const {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string token;
    int brackets = 0;
    while (i < text.size() && (text[i] != ' ' || brackets > 0)) {
      const char c = text[i];
      if ((c == '\'' || c == '"') && brackets == 0) {
        token += unquote(text, i);
        continue;
      }
      if (c == '[' || c == '{' || c == '(') ++brackets;
      if (c == ']' || c == '}' || c == ')') --brackets;
      if ((c == '\'' || c == '"') && brackets > 0) {
        // Quoted texts inside lists and records stay as written.
        const std::size_t start = i;
        unquote(text, i);
        token += text.substr(start, i - start);
        continue;
      }
      token += c;
      ++i;
    }
    out.push_back(std::move(token));
  }
  return out;
}

std::vector<DumpLine> parse_dump(const std::vector<std::string>& lines) {
  std::vector<DumpLine> out;
  out.reserve(lines.size());
  for (const std::string& text : lines) out.push_back(line_of(text));
  return out;
}

std::vector<DumpLine> dump_tree(const std::vector<std::string>& lines) {
  std::vector<DumpLine> roots;
  std::vector<DumpLine*> open;  // the line last seen at each depth, outermost first
  for (const std::string& text : lines) {
    if (text.find_first_not_of(' ') == std::string::npos) continue;
    DumpLine line = line_of(text);
    while (!open.empty() && open.back()->depth >= line.depth) open.pop_back();
    auto& siblings = open.empty() ? roots : open.back()->children;
    siblings.push_back(std::move(line));
    open.push_back(&siblings.back());
  }
  return roots;
}

std::vector<DumpLine> read_dump_tree(const fs::path& dump) { return dump_tree(read_lines(dump)); }

std::optional<std::string> dump_field(std::string_view text, std::string_view key) {
  const std::string marker = key_marker(key);
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto begin = at + marker.size();
  return std::string(text.substr(begin, text.find(' ', begin) - begin));
}

std::optional<std::string> dump_quoted_field(std::string_view text, std::string_view key) {
  const std::string marker = key_marker(key);
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + marker.size();
  if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) return std::nullopt;
  return unquote(text, i);
}

std::vector<DumpedEssence> dumped_essences(const fs::path& dump) {
  std::vector<DumpedEssence> out;
  for (const std::string& text : read_lines(dump)) {
    if (!text.starts_with("  essence ")) continue;
    const auto mob = dump_field(text, "mob");
    const auto size = dump_field(text, "size");
    const auto first = dump_field(text, "first");
    if (!mob || !size || !first) throw std::runtime_error("unexpected essence line in " + dump.string() + ": " + text);
    out.push_back({*mob, std::stoull(*size), *first});
  }
  return out;
}

std::optional<std::size_t> dumped_essence_count(const fs::path& dump) {
  for (const std::string& text : read_lines(dump)) {
    if (text.starts_with("ESSENCEDATA ")) return std::stoul(text.substr(12));
  }
  return std::nullopt;
}

}  // namespace velmora::test_support
