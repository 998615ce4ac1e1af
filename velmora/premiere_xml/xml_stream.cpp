#include "velmora/premiere_xml/xml_stream.hpp"

#include "platform/utf8/utf8.hpp"
#include "velmora/core/core.hpp"

namespace velmora::premiere_xml_internal {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

// The text as XML can carry it; `storage` holds it when it had to change.
std::string_view carried(std::string_view s, std::string& storage) {
  if (utf8::xml_carries(s)) return s;
  storage = utf8::xml_text(s);
  return storage;
}

// Text: '&', '<' and '>' as entities. Bytes that are not UTF-8 and
// characters XML forbids are U+FFFD by then; tab, line feed and carriage
// return stay as they are.
void put_text(std::string& out, std::string_view text) {
  std::string storage;
  utf8::append_xml_escaped(out, carried(text, storage), utf8::XmlEscape::text);
}

// An attribute value in double quotes: '&', '<' and '"' as entities, tab,
// line feed and carriage return as character references (as pugixml writes
// them: a parser would turn them into blanks); '>' and '\'' stay.
void put_attribute(std::string& out, std::string_view value) {
  std::string storage;
  utf8::append_xml_escaped(out, carried(value, storage), utf8::XmlEscape::attribute_gt_as_is);
}

}  // namespace

XmlStream::XmlStream(std::function<void(std::string_view)> sink, bool crlf) : sink_(std::move(sink)), crlf_(crlf) {
  buf_.reserve(kPiece + 4096);
}

void XmlStream::raw(std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      line_break();
    } else {
      buf_ += c;
    }
  }
}

void XmlStream::line_break() {
  if (crlf_) buf_ += '\r';
  buf_ += '\n';
}

void XmlStream::indent() { buf_.append(2 * open_.size(), ' '); }

// Ends the parent's start tag before its first child.
void XmlStream::start_child() {
  if (!tag_pending_) return;
  buf_ += '>';
  line_break();
  tag_pending_ = false;
}

void XmlStream::start_tag(const char* name, Attributes attributes) {
  start_child();
  indent();
  buf_ += '<';
  buf_ += name;
  for (const auto& [key, value] : attributes) {
    buf_ += ' ';
    buf_ += key;
    buf_ += "=\"";
    put_attribute(buf_, value);
    buf_ += '"';
  }
}

void XmlStream::open(const char* name, Attributes attributes) {
  start_tag(name, attributes);
  open_.push_back(name);
  tag_pending_ = true;
}

void XmlStream::close() {
  if (open_.empty()) throw Error("An XML element was closed that was never opened.");
  const char* name = open_.back();
  open_.pop_back();
  if (tag_pending_) {
    buf_ += " />";
    tag_pending_ = false;
  } else {
    indent();
    buf_ += "</";
    buf_ += name;
    buf_ += '>';
  }
  line_break();
  flush_if_full();
}

void XmlStream::leaf(const char* name, std::string_view text, Attributes attributes) {
  start_tag(name, attributes);
  if (text.empty()) {
    buf_ += " />";
  } else {
    buf_ += '>';
    put_text(buf_, text);
    buf_ += "</";
    buf_ += name;
    buf_ += '>';
  }
  line_break();
  flush_if_full();
}

void XmlStream::leaf(const char* name, std::int64_t number) { leaf(name, std::to_string(number)); }

void XmlStream::flush_if_full() {
  if (buf_.size() < kPiece) return;
  sink_(buf_);
  buf_.clear();
}

void XmlStream::finish() {
  if (!open_.empty()) throw Error("An XML document was finished with elements still open.");
  if (!buf_.empty()) sink_(buf_);
  buf_.clear();
}

}  // namespace velmora::premiere_xml_internal
