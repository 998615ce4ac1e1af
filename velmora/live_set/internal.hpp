// Shared inside the live_set library only.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/xml_walk/xml_walk.hpp"

namespace velmora {
struct ClipFades;
}

namespace velmora::live_set_internal {

using velmora::walk_below;

// The first child element of `el` with each of the names, in one pass over
// the children (what get_val(el, tag) finds for each tag).
template <std::size_t N>
std::array<pugi::xml_node, N> first_children(pugi::xml_node el, const std::array<const char*, N>& tags) {
  std::array<pugi::xml_node, N> found{};
  std::size_t missing = N;
  for (pugi::xml_node c = el.first_child(); c && missing > 0; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* name = c.name();
    for (std::size_t i = 0; i < N; ++i) {
      if (!found[i] && name[0] == tags[i][0] && std::strcmp(name, tags[i]) == 0) {
        found[i] = c;
        --missing;
        break;
      }
    }
  }
  return found;
}

// Whether the node is text, plain or CDATA.
inline bool is_text(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

// The element's `Value`, as get_val gives it.
inline std::optional<std::string> value_of(pugi::xml_node el) {
  const pugi::xml_attribute a = el.attribute("Value");
  if (!a) return std::nullopt;
  return std::string(a.value());
}

// What a clip's sample reference records: its FileRef element, the media
// length and rate as clip_file_duration and clip_file_sample_rate(clip,
// default_rate) give them, found in one walk through the clip.
struct SampleRefDetails {
  pugi::xml_node file_ref;
  std::int64_t file_dur = 0;
  std::int64_t file_sr = 0;
};
SampleRefDetails sample_ref_details(pugi::xml_node clip, std::int64_t default_rate);

// While one is alive on a thread, the documents pugixml builds there take
// their memory from blocks the kernel may back with huge pages instead of
// from the C heap; the memory goes back to the system as the documents end,
// on any thread. Elsewhere pugixml's memory is the heap's, as before.
class TreeMemoryScope {
 public:
  TreeMemoryScope();
  ~TreeMemoryScope();
  TreeMemoryScope(const TreeMemoryScope&) = delete;
  TreeMemoryScope& operator=(const TreeMemoryScope&) = delete;
  // What the constructor and the destructor do, for a scope held elsewhere.
  static void enter();
  static void leave();
};

// Room for the tree about to be parsed on this thread, backed with pages
// ahead of the parser by another thread: on a virtual machine first touching
// the hundreds of megabytes of a large set's tree costs more than parsing
// it, and while the set is still being unpacked the tree's size is known
// well enough. The TreeMemoryScope open on this thread (one must be) carves
// its next pieces from the room; what they leave of it goes back to the
// system when that scope ends. Without a room, or past its end, pieces come
// as before.
class TreeRoom {
 public:
  // `bytes` of address space, none of it backed yet; no room (and nothing
  // to back) when the system has none to give.
  explicit TreeRoom(std::size_t bytes);

  // Backs the room's first `bytes` (at most all of it); from one thread at a
  // time, while the scope that carves from it is open.
  void back(std::size_t bytes);

 private:
  char* begin_ = nullptr;
  std::size_t size_ = 0;
  std::size_t backed_ = 0;
};

// Hands the pages of a large piece from a TreeMemoryScope past its first
// `used` bytes back to the system (they read as zeros afterwards); nothing
// for any other piece.
void release_unused_tail(void* piece, std::size_t used);

// Copies well-formed set content from `in` to `out` (room for `size`
// bytes; `out` may be `in`) as the tree for readers (AlsTree::for_reading)
// holds it: without the whitespace between elements and without the audio
// clips' settings that no reader looks at. Returns the size of the copy.
std::size_t trim_for_reading(const char* in, std::size_t size, char* out);

// Of an audio clip parsed whole: leaves out of its tree what
// trim_for_reading would leave out of its text that holds a SampleRef, so
// that the sample references below it are those the reading tree holds.
// Elements are left out only at the places the trimming knows from the
// clip down; a clip holding another audio clip that has children (which
// the outline never parses) is looked into no further than those places.
void leave_out_sample_refs(pugi::xml_node clip);

// The same trimming over content that arrives in pieces: the copy is the
// one trim_for_reading makes of the whole content, however the content is
// cut. A construct cut by the end of a piece is kept until the next one
// completes it.
class ReadingTrim {
 public:
  // `out` has room for all the content that will be fed.
  explicit ReadingTrim(char* out) : out_(out) {}

  void feed(std::string_view piece);
  // Trims what is left as the content's end; returns the size of the copy.
  std::size_t finish();

  // The copy so far, and how much more the next piece may add beyond its
  // own size (the construct kept from the last piece).
  std::size_t size() const { return size_; }
  std::size_t kept() const { return cut_.size(); }
  // The copy so far has moved to `out`, with room as before.
  void moved_to(char* out) { out_ = out; }

 private:
  friend std::size_t trim_for_reading(const char* in, std::size_t size, char* out);

  // How far the construct not yet whole was looked through.
  struct Resume {
    std::size_t from = 0;
    char quote = 0;  // of a tag cut inside a quoted value
  };

  const char* construct_end(const char* p, const char* end, bool at_end);
  // Trims the whole constructs from `p` on (all of them at the content's
  // end); returns where the first one not yet whole starts.
  const char* trim(const char* p, const char* end, bool at_end);

  char* out_;
  std::size_t size_ = 0;
  std::vector<unsigned char> open_;  // the places of the open elements
  // The element being left out: where its text began in `out_`, the depth
  // it opened at, and whether something inside it is sought after all.
  bool left_out_ = false;
  std::size_t left_out_from_ = 0;
  std::size_t left_out_depth_ = 0;
  bool keep_after_all_ = false;
  std::string cut_;  // a construct cut by the end of a piece
  Resume resume_;
};

// Unpacks the Live Set at `path` into memory that `room` lends, a piece at
// a time, in order: `filled(n)` tells that the next `n` bytes of the room
// lent last hold content, and the next room is asked for once it is full
// (`room` gives at least one byte). The content is never held whole. The
// file is opened, bounded and refused as load_als does it
// (LiveSetReadError and its kinds).
void unpack_into(const std::filesystem::path& path, const std::function<std::span<char>()>& room,
                 const std::function<void(std::size_t)>& filled);

// The gzip member save_als writes for `content`, named after `name_from`:
// for tests and benchmarks that need a set of content no tree can hold.
std::string compress_als(std::string_view content, const std::filesystem::path& name_from);

// Runs, when set, right after a load has opened a set's file at the path it
// is given and before anything is read from it. Nothing in the program sets
// it: a test puts another file at the path there, under a load that has
// opened the first.
extern std::function<void(const std::filesystem::path&)> set_opened_hook;

// clip_fades of the clip whose first Fades element this is (empty: none).
ClipFades fades_setting(pugi::xml_node fades, double bpm, bool warped);

// clip_gain of the clip whose SampleVolume element this is (empty: none).
double gain_setting(pugi::xml_node sample_volume);

// The media path of the clip's `SampleRef/FileRef/Path` as recorded, nullopt
// when empty (no relative path or older reference is looked at).
std::optional<std::string> clip_filepath(pugi::xml_node clip);

// Sorts and renumbers the arrangement clips of every audio track of a set.
void restore_track_invariants(pugi::xml_node root);

}  // namespace velmora::live_set_internal
