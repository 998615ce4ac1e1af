// The strict well-formedness pass that runs before the content is parsed
// into a tree (internal to the live_set library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::live_set_internal {

// Checks that `xml` is one well-formed XML document (XML 1.0 with its
// character, reference and attribute rules, which the tree parser does not
// enforce), without a document type declaration, nested at most
// MAX_LIVE_SET_DEPTH levels deep, in an encoding the tree
// parser reads the same way, and that the tree built from it stays within
// `memory_budget` bytes together with the content itself. Throws
// LiveSetXmlError (or LiveSetReadError when over the budget) with a sentence
// naming `what`. Returns false, without throwing, when the only fault is the
// document's outline (no root, several roots, text outside the root): the
// caller words those itself.
bool check_well_formed(std::string_view xml, const std::string& what, std::uint64_t memory_budget);

// The same over content of `size` bytes at `data` that is still being
// written: before each piece is read, `ready(end)` waits until the content
// up to `end` is there, or returns false to give the check up. Nullopt when
// it was given up.
std::optional<bool> check_well_formed(const char* data, std::size_t size, const std::function<bool(std::size_t)>& ready,
                                      const std::string& what, std::uint64_t memory_budget);

// Content that the check reads a chunk at a time, as it comes.
struct CheckedContent {
  // The content's size, when it is known before the check starts.
  std::optional<std::size_t> size;
  // The chunk from `at` on, `at` being where the last one ended:
  // kCheckedChunk bytes, fewer only for the content's last (`last`), valid
  // until the next is asked for. False gives the check up.
  std::function<bool(std::size_t at, std::string_view& chunk, bool& last)> next;
  // Without `size`: the content's size once it has ended, asked for when
  // the check is over (it may stop before the content ends); nullopt gives
  // the check up.
  std::function<std::optional<std::size_t>()> ended_size;
  // Each chunk stays valid, right after the one before it, for as long as
  // the check runs (the content is in memory whole): the check then keeps
  // no copy of what it has read.
  bool lasting = false;
};

// The same check over content as it comes: the findings, and the chunks
// the parser is given, are those of the content whole, also when its size
// is known only at its end. Nullopt when it was given up.
std::optional<bool> check_well_formed(const CheckedContent& content, const std::string& what,
                                      std::uint64_t memory_budget);

// The chunks the check reads at a time: the size of a cache, not of the
// content, since the push parser copies what it is given, and a small chunk
// is copied while still warm.
inline constexpr std::size_t kCheckedChunk = std::size_t{256} << 10;

}  // namespace velmora::live_set_internal
