// Element paths and walks over an XML tree: how the Live Set reader and the
// XML readers of the formats find elements.

#include "velmora/xml_walk/xml_walk.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace velmora {

namespace {

// A parsed element path: the tags of a chain of children, searched from
// any depth when `anywhere` (a leading ".//"). Paths are parsed on every
// look-up, so the usual short ones are held without an allocation.
class ElementPath {
 public:
  bool anywhere = false;

  void push_back(std::string_view step) {
    if (count_ < fixed_.size()) {
      fixed_[count_++] = step;
      return;
    }
    if (more_.empty()) more_.assign(fixed_.begin(), fixed_.end());
    more_.push_back(step);
    ++count_;
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](size_t i) const { return more_.empty() ? fixed_[i] : more_[i]; }

 private:
  std::array<std::string_view, 8> fixed_{};
  std::vector<std::string_view> more_;
  size_t count_ = 0;
};

ElementPath parse_path(std::string_view path) {
  ElementPath p;
  if (path.substr(0, 3) == ".//") {
    p.anywhere = true;
    path.remove_prefix(3);
  } else {
    while (path.substr(0, 2) == "./") path.remove_prefix(2);
  }
  while (!path.empty()) {
    const size_t slash = path.find('/');
    p.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return p;
}

bool tag_is(pugi::xml_node n, std::string_view tag) {
  if (n.type() != pugi::node_element) return false;
  if (tag == "*") return true;
  // Compared without measuring the whole name first; a name never holds a
  // NUL, so a tag that does matches nothing.
  const char* name = n.name();
  for (const char c : tag) {
    if (*name != c || c == '\0') return false;
    ++name;
  }
  return *name == '\0';
}

// True when `n` ends the chain of `steps` (its parent ends the chain without
// the last step, and so on up).
bool ends_chain(pugi::xml_node n, const ElementPath& steps) {
  for (size_t i = steps.size(); i-- > 0; n = n.parent()) {
    if (!tag_is(n, steps[i])) return false;
  }
  return true;
}

// Every match of a chain of direct children, in document order (the chain
// has a fixed depth, so a depth-first walk along it is document order).
void match_children(pugi::xml_node el, const ElementPath& steps, size_t i,
                    std::vector<pugi::xml_node>* all, pugi::xml_node* first) {
  for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling()) {
    if (!tag_is(c, steps[i])) continue;
    if (i + 1 == steps.size()) {
      if (first) {
        *first = c;
        return;
      }
      all->push_back(c);
    } else {
      match_children(c, steps, i + 1, all, first);
      if (first && *first) return;
    }
  }
}

void find_matches(pugi::xml_node el, std::string_view path, std::vector<pugi::xml_node>* all, pugi::xml_node* first) {
  const ElementPath p = parse_path(path);
  if (!el || p.empty()) return;
  if (!p.anywhere) {
    match_children(el, p, 0, all, first);
    return;
  }
  // Below `el` at any depth: test each element, in document order, for being
  // the end of the chain whose top sits somewhere below `el`.
  const int needed = static_cast<int>(p.size());
  const pugi::xml_node found = walk_below(el, [&](pugi::xml_node n, int depth) {
    if (depth < needed || !ends_chain(n, p)) return false;
    if (first) return true;
    all->push_back(n);
    return false;
  });
  if (first) *first = found;
}

}  // namespace

pugi::xml_node find_path(pugi::xml_node el, std::string_view path) {
  pugi::xml_node first;
  find_matches(el, path, nullptr, &first);
  return first;
}

std::vector<pugi::xml_node> find_all_path(pugi::xml_node el, std::string_view path) {
  std::vector<pugi::xml_node> all;
  find_matches(el, path, &all, nullptr);
  return all;
}

void for_each_element(pugi::xml_node el, const std::function<void(pugi::xml_node)>& visit) {
  if (!el) return;
  if (el.type() == pugi::node_element) visit(el);
  walk_below(el, [&](pugi::xml_node n, int) {
    visit(n);
    return false;
  });
}

}  // namespace velmora
