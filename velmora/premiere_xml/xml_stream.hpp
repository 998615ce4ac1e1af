// An XML document written as it is made, never held whole: the Premiere XML
// writer's output (internal to the premiere_xml library).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::premiere_xml_internal {

// Writes elements in document order to a sink, in pieces of about a
// megabyte, laid out byte for byte as pugixml saves the same tree with
// format_indent and two spaces: each element on a line of its own, one
// without content as "<name />", one holding only text on one line, others
// with their children one level deeper; text and attribute values escaped
// as pugixml escapes them. What XML cannot carry (bytes that are not UTF-8,
// control characters but tab, line feed and carriage return) is written as
// U+FFFD instead, as no character reference may stand for it. Line breaks
// are "\n" or, with `crlf`, "\r\n".
class XmlStream {
 public:
  using Attributes = std::initializer_list<std::pair<const char*, std::string_view>>;

  XmlStream(std::function<void(std::string_view)> sink, bool crlf);

  void raw(std::string_view text);  // text as it is (the prologue)
  void open(const char* name, Attributes attributes = {});
  void close();
  // An element holding `text`, or nothing when it is empty.
  void leaf(const char* name, std::string_view text, Attributes attributes = {});
  void leaf(const char* name, std::int64_t number);
  // Hands the rest to the sink; every element must be closed.
  void finish();

 private:
  void start_child();
  void line_break();
  void indent();
  void start_tag(const char* name, Attributes attributes);
  void flush_if_full();

  std::function<void(std::string_view)> sink_;
  bool crlf_;
  std::string buf_;
  std::vector<const char*> open_;  // names of the open elements
  bool tag_pending_ = false;       // the innermost open element's start tag lacks its ">"
};

}  // namespace velmora::premiere_xml_internal
