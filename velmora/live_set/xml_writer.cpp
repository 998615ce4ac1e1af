// The serialiser of Live Sets. pugixml's own printer leaves '>' unescaped in
// attributes and writes "<C/>"; Live and the sets it writes use "<C />" and
// escape '>' everywhere, and the validator insists on the declaration line.

#include "velmora/live_set/xml_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/utf8/utf8.hpp"
#include "velmora/live_set/internal.hpp"

namespace velmora {

namespace {

using live_set_internal::is_text;

// Collects the serialised text; with a sink it hands the text on in pieces
// of about a megabyte, so a large set is never held whole a second time.
class BodyWriter {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit BodyWriter(Sink sink = nullptr) : sink_(std::move(sink)) {}

  void put(std::string_view s) {
    buf_.append(s);
    if (sink_ && buf_.size() >= kPiece) flush();
  }
  void put(char c) { buf_ += c; }
  void put_run(const char* from, const char* to) { buf_.append(from, static_cast<size_t>(to - from)); }

  char last() const { return buf_.empty() ? last_flushed_ : buf_.back(); }

  // The text not yet handed on, for appending in bulk; call settle() after.
  std::string& text() { return buf_; }
  void settle() {
    if (sink_ && buf_.size() >= kPiece) flush();
  }

  // Hands the rest to the sink; without a sink, gives the whole text.
  std::string finish() {
    if (!sink_) return std::move(buf_);
    flush();
    return {};
  }

 private:
  static constexpr size_t kPiece = 1 << 20;
  void flush() {
    if (buf_.empty()) return;
    last_flushed_ = buf_.back();
    sink_(buf_);
    buf_.clear();
  }

  Sink sink_;
  std::string buf_;
  char last_flushed_ = '\0';
};

// Rejects what XML 1.0 cannot carry, before any file is touched: bytes that
// are not UTF-8, and control characters other than tab, line feed and
// carriage return (a clip name taken from another program may hold them;
// written raw they would make a set that neither Live nor we can open).
void check_xml_text(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        throw Error(fmt::format(
            "The Live Set cannot be saved: a name or value in it holds the control character U+{:04X}, which XML "
            "cannot carry.",
            c));
      }
      ++p;
      continue;
    }
    const auto decoded = utf8::decode(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
    if (!decoded) throw Error("The Live Set cannot be saved: a name or value in it is not UTF-8 text.");
    const auto cp = static_cast<std::uint32_t>(decoded->cp);
    if (cp == 0xFFFE || cp == 0xFFFF) {
      throw Error(fmt::format(
          "The Live Set cannot be saved: a name or value in it holds the character U+{:04X}, which XML cannot carry.",
          cp));
    }
    p += decoded->length;
  }
}

// Attribute values escape the quote, '>' and the blanks that a reader would
// otherwise normalise to spaces; text escapes only markup characters.
void escape_into(std::string& out, std::string_view s, bool in_attribute) {
  check_xml_text(s);
  utf8::append_xml_escaped(out, s, in_attribute ? utf8::XmlEscape::attribute : utf8::XmlEscape::text);
}

void put_escaped(BodyWriter& out, const char* s, bool in_attribute) {
  escape_into(out.text(), s, in_attribute);
  out.settle();
}

void put_name(BodyWriter& out, const char* name) {
  if (*name == '\0') throw Error("The Live Set cannot be saved: it holds an element or attribute without a name.");
  check_xml_text(name);
  out.put(name);
}

// An element is written in full when it has children or non-empty text;
// otherwise as one empty-element tag.
bool has_content(pugi::xml_node el) {
  for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling()) {
    if (!is_text(c) || *c.value() != '\0') return true;
  }
  return false;
}

// Where each attribute value of a serialised element lies in the text.
struct ValueRanges {
  std::vector<const void*> attributes;  // pugixml's attribute records
  std::vector<std::pair<size_t, size_t>> ranges;
};

void open_element(BodyWriter& out, pugi::xml_node el, ValueRanges* ranges = nullptr) {
  out.put('<');
  put_name(out, el.name());
  for (pugi::xml_attribute a = el.first_attribute(); a; a = a.next_attribute()) {
    out.put(' ');
    put_name(out, a.name());
    out.put("=\"");
    const size_t begin = out.text().size();
    put_escaped(out, a.value(), true);
    if (ranges) {
      ranges->attributes.push_back(a.internal_object());
      ranges->ranges.emplace_back(begin, out.text().size());
    }
    out.put('"');
  }
}

void close_element(BodyWriter& out, pugi::xml_node el) {
  out.put("</");
  out.put(el.name());
  out.put('>');
}

// Writes one node that is not an element (text, comment, instruction).
void put_leaf(BodyWriter& out, pugi::xml_node n) {
  switch (n.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
      put_escaped(out, n.value(), false);
      break;
    case pugi::node_comment:
      check_xml_text(n.value());
      out.put("<!--");
      out.put(n.value());
      out.put("-->");
      break;
    case pugi::node_pi:
      out.put("<?");
      put_name(out, n.name());
      if (*n.value()) {
        check_xml_text(n.value());
        out.put(' ');
        out.put(n.value());
      }
      out.put("?>");
      break;
    default:
      break;  // declarations and doctypes belong to no element
  }
}

// The copies saved inside each element, by pugixml's element record.
using CopiesMap = std::unordered_map<const void*, std::vector<const ElementCopies*>>;

// Walks the tree without recursion, so deeply nested input cannot exhaust
// the stack. `ranges` (only without a sink) records where attribute values
// lie in the text.
void put_tree(BodyWriter& out, pugi::xml_node root, const CopiesMap& copies = {}, ValueRanges* ranges = nullptr) {
  const auto copies_in = [&](pugi::xml_node el) -> const std::vector<const ElementCopies*>* {
    if (copies.empty()) return nullptr;
    const auto hit = copies.find(el.internal_object());
    return hit == copies.end() ? nullptr : &hit->second;
  };
  const auto close = [&](pugi::xml_node el) {
    if (const auto* inside = copies_in(el)) {
      for (const ElementCopies* list : *inside) {
        list->write(out.text());
        out.settle();
      }
    }
    close_element(out, el);
  };
  const auto has_copies = [&](pugi::xml_node el) {
    const auto* inside = copies_in(el);
    return inside && std::any_of(inside->begin(), inside->end(), [](const ElementCopies* c) { return c->size() > 0; });
  };
  pugi::xml_node n = root;
  for (;;) {
    bool descended = false;
    if (n.type() == pugi::node_element) {
      open_element(out, n, ranges);
      if (!has_content(n) && !has_copies(n)) {
        out.put(" />");
      } else {
        out.put('>');
        if (n.first_child()) {
          n = n.first_child();
          descended = true;
        } else {
          close(n);
        }
      }
    } else {
      put_leaf(out, n);
    }
    if (descended) continue;
    while (n != root && !n.next_sibling()) {
      n = n.parent();
      close(n);
    }
    if (n == root) return;
    n = n.next_sibling();
  }
}

}  // namespace

namespace live_set_internal {

// Declaration, tree, the root's tail and the final line feed.
std::string put_document(pugi::xml_node root, std::function<void(std::string_view)> sink,
                         const std::vector<CopiesInside>& inside) {
  CopiesMap copies;
  for (const CopiesInside& c : inside) {
    if (c.parent && c.copies) copies[c.parent.internal_object()].push_back(c.copies);
  }
  if (root.type() == pugi::node_document) {
    root = root.find_child([](pugi::xml_node c) { return c.type() == pugi::node_element; });
  }
  if (root.type() != pugi::node_element) throw Error("The Live Set cannot be saved: it has no root element.");
  BodyWriter out(std::move(sink));
  out.put(ALS_DECLARATION);
  put_tree(out, root, copies);
  // The root's tail: text that a caller placed after the root element.
  if (root.parent().type() == pugi::node_document) {
    for (pugi::xml_node t = root.next_sibling(); t && is_text(t); t = t.next_sibling()) put_leaf(out, t);
  }
  if (out.last() != '\n') out.put('\n');
  return out.finish();
}

}  // namespace live_set_internal

std::string serialize_als(pugi::xml_node root, const std::vector<CopiesInside>& copies) {
  return live_set_internal::put_document(root, nullptr, copies);
}

// ---------------------------------------------------------------------------
// Copies of one element as text.

struct ElementCopies::Pattern {
  pugi::xml_node element;
  std::string text;  // the serialised element
  std::vector<std::pair<size_t, size_t>> ranges;  // per slot: its escaped value in `text`
  std::unordered_map<const void*, std::uint32_t> slot_of;  // attribute record -> slot
};

ElementCopies::ElementCopies(pugi::xml_node pattern) {
  if (pattern.type() != pugi::node_element) throw Error("A copied element is not an element.");
  auto made = std::make_shared<Pattern>();
  made->element = pattern;
  BodyWriter out;
  ValueRanges ranges;
  put_tree(out, pattern, {}, &ranges);
  made->text = out.finish();
  made->ranges = std::move(ranges.ranges);
  for (std::uint32_t slot = 0; slot < ranges.attributes.size(); ++slot) {
    made->slot_of.emplace(ranges.attributes[slot], slot);
  }
  pattern_ = std::move(made);
}

ElementCopies::~ElementCopies() = default;
ElementCopies::ElementCopies(ElementCopies&&) noexcept = default;
ElementCopies& ElementCopies::operator=(ElementCopies&&) noexcept = default;

ElementCopies ElementCopies::sibling() const {
  ElementCopies other;
  other.pattern_ = pattern_;
  return other;
}

pugi::xml_node ElementCopies::pattern() const { return pattern_->element; }

std::size_t ElementCopies::size() const { return first_change_.size(); }

void ElementCopies::add_copy() { first_change_.push_back(changes_.size()); }

void ElementCopies::set(pugi::xml_attribute attr, std::string_view value) {
  if (first_change_.empty()) throw Error("A value was set before any copy of the element was started.");
  const auto hit = pattern_->slot_of.find(attr.internal_object());
  if (hit == pattern_->slot_of.end()) throw Error("A copied element has no such attribute to set.");
  const std::uint32_t slot = hit->second;
  const auto mine = changes_.begin() + static_cast<std::ptrdiff_t>(first_change_.back());
  const auto known = std::find_if(mine, changes_.end(), [&](const Change& c) { return c.slot == slot; });
  // The pattern's own value needs no record of its own.
  if (known == changes_.end() && value == std::string_view(attr.value())) return;
  if (values_.size() + value.size() > UINT32_MAX) throw Error("The copied elements hold too much text.");
  const Change change{slot, static_cast<std::uint32_t>(values_.size()), static_cast<std::uint32_t>(value.size())};
  values_.append(value);
  if (known != changes_.end()) {
    *known = change;
  } else {
    changes_.push_back(change);
  }
}

std::string_view ElementCopies::value(std::size_t index, pugi::xml_attribute attr) const {
  const auto hit = pattern_->slot_of.find(attr.internal_object());
  if (hit == pattern_->slot_of.end() || index >= size()) return attr.value();
  const size_t end = index + 1 < size() ? first_change_[index + 1] : changes_.size();
  for (size_t i = first_change_[index]; i < end; ++i) {
    if (changes_[i].slot == hit->second) return std::string_view(values_).substr(changes_[i].offset, changes_[i].length);
  }
  return attr.value();
}

void ElementCopies::write(std::string& out) const {
  const Pattern& p = *pattern_;
  std::vector<Change> mine;
  for (size_t index = 0; index < size(); ++index) {
    const size_t end = index + 1 < size() ? first_change_[index + 1] : changes_.size();
    mine.assign(changes_.begin() + static_cast<std::ptrdiff_t>(first_change_[index]),
                changes_.begin() + static_cast<std::ptrdiff_t>(end));
    std::sort(mine.begin(), mine.end(), [](const Change& a, const Change& b) { return a.slot < b.slot; });
    size_t cursor = 0;
    for (const Change& c : mine) {
      const auto [begin, after] = p.ranges[c.slot];
      out.append(p.text, cursor, begin - cursor);
      escape_into(out, std::string_view(values_).substr(c.offset, c.length), true);
      cursor = after;
    }
    out.append(p.text, cursor);
  }
}

}  // namespace velmora
