// The reading pipeline of a set's content: the strict well-formedness check,
// the trimming for the reading tree and the parse, on threads of their own
// beside the unpacking where the content is large enough to gain by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "platform/fs/fs.hpp"
#include "velmora/live_set/gzip_stream.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora::live_set_internal {

class UnpackCheck;

// Parses content held in `buffer`, which the document takes over. pugixml
// parses in place, so an error's position is found in `original()`, the
// content as it was. The check's findings come first, as if it had run
// before the parse; `unpack_check`, when given, has checked the content as
// it was unpacked.
pugi::xml_document parse_content(ContentBuffer& buffer, const std::string& what, std::uint64_t memory_budget,
                                 const std::function<std::string()>& original, UnpackCheck* unpack_check = nullptr,
                                 AlsTree tree = AlsTree::whole);

// A reading of a tree made before the check's verdict: the lines and the
// progress it emitted, in their order, and what it threw, kept until the
// verdict, then given out or dropped.
class HeldReading {
 public:
  explicit HeldReading(const std::function<void()>& read);

  // Emits what the reading emitted and throws what it threw.
  void give_out() const;

 private:
  struct Event {
    std::string text;  // the line, or the progress's stage
    bool progress;
    std::string item;
    std::size_t index;
    std::size_t count;
  };
  std::vector<Event> events_;
  std::exception_ptr failure_;
};

// Reads the open set `in` into `doc` as the reading tree; false when it is
// to be read whole. The check reads the content in the chunks it reads the
// whole content in, and counts it as if its size had been known from the
// start, so that it refuses the same sets with the same sentences. With
// `read`, a tree whole before the check's verdict is read at once, into
// `held`, while the check goes on.
bool reading_tree_in_pieces(const files::InputFile& in, pugi::xml_document& doc, AlsFraming* framing,
                            const std::string& what, const std::function<void()>* read = nullptr,
                            std::optional<HeldReading>* held = nullptr);

// The tree of the open set `in` from its whole content, checked while it is
// unpacked.
pugi::xml_document tree_of_whole_content(const files::InputFile& in, AlsFraming* framing, const std::string& what,
                                         AlsTree tree);

}  // namespace velmora::live_set_internal
