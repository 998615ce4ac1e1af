// The content of a set trimmed for the readers that never save it: the
// whitespace between elements and the audio clips' settings that only Live's
// own views and warp engine use. An audio clip as Live writes it holds about
// 130 elements of which the exporters, the validator and the window read
// about 40, and the whitespace costs a tree node per element; together they
// are most of the tree of a large arrangement.

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "velmora/live_set/internal.hpp"

namespace velmora::live_set_internal {

namespace {

// Where an element sits, as far as the trimming cares.
enum class Place { other, audio_clip, loop, fades, sample_ref, file_ref };

// The children of an audio clip that no reader looks at: Live's object ids
// and annotation, its session launch settings, its editor's view and grid,
// the warp engine's settings and analysis. Every element that carries a
// clip's timing, name, colour, gain, fades, media reference, warp markers or
// envelopes stays.
constexpr std::array<std::string_view, 38> kClipSettings = {
    "Annotation", "ComplexProEnvelope", "ComplexProFormants", "Fade", "FluctuationTexture", "FollowAction",
    "FreezeEnd", "FreezeStart", "GranularityTexture", "GranularityTones", "Grid", "GrooveSettings", "HiQ",
    "IsInKey", "IsSongTempoLeader", "IsSongTempoMaster", "LaunchMode", "LaunchQuantisation", "Legato",
    "LomId", "LomIdView", "MarkersGenerated", "Onsets", "PitchCoarse", "PitchFine", "Ram",
    "SavedWarpMarkersForStretched", "ScaleInformation", "ScrollerTimePreserver", "Sync", "TakeId",
    "TimeSelection", "TimeSignature", "TransientEnvelope", "TransientLoopMode", "TransientResolution",
    "VelocityAmount", "WarpMode",
};
// Of a clip's loop: the marker and hidden loop of Live's clip view.
constexpr std::array<std::string_view, 3> kLoopSettings = {"HiddenLoopEnd", "HiddenLoopStart", "OutMarker"};
// Of its fades: whether Live's editor set them.
constexpr std::array<std::string_view, 3> kFadeSettings = {"ClipFadesAreInitialized", "IsDefaultFadeIn",
                                                          "IsDefaultFadeOut"};
// Of its file reference: the Live Pack it came from. Its size and checksum
// stay: they tell a set Live never opened from one it saved.
constexpr std::array<std::string_view, 3> kFileRefSettings = {"LivePackId", "LivePackName", "Type"};
// Of its sample reference: Live's own bookkeeping of the analysis.
constexpr std::array<std::string_view, 4> kSampleRefSettings = {"LastModDate", "SampleUsageHint",
                                                               "SamplesToAutoWarp", "SourceContext"};

static_assert(std::is_sorted(kClipSettings.begin(), kClipSettings.end()));
static_assert(std::is_sorted(kLoopSettings.begin(), kLoopSettings.end()));
static_assert(std::is_sorted(kFadeSettings.begin(), kFadeSettings.end()));
static_assert(std::is_sorted(kSampleRefSettings.begin(), kSampleRefSettings.end()));
static_assert(std::is_sorted(kFileRefSettings.begin(), kFileRefSettings.end()));

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::binary_search(names.begin(), names.end(), name);
}

bool left_out(Place parent, std::string_view name) {
  switch (parent) {
    case Place::audio_clip:
      return listed(kClipSettings, name);
    case Place::loop:
      return listed(kLoopSettings, name);
    case Place::fades:
      return listed(kFadeSettings, name);
    case Place::sample_ref:
      return listed(kSampleRefSettings, name);
    case Place::file_ref:
      return listed(kFileRefSettings, name);
    default:
      return false;
  }
}

Place place_of(Place parent, std::string_view name) {
  if (name == "AudioClip") return Place::audio_clip;
  if (parent == Place::audio_clip) {
    if (name == "Loop") return Place::loop;
    if (name == "Fades") return Place::fades;
    if (name == "SampleRef") return Place::sample_ref;
  }
  if (parent == Place::sample_ref && name == "FileRef") return Place::file_ref;
  return Place::other;
}

// Names that some reader looks for wherever they are (automation targets and
// pointers, file references, locators, clips): an element left out that
// holds one of them is kept after all, whatever another version of Live
// puts there.
bool sought_anywhere(std::string_view name) {
  constexpr std::array<std::string_view, 5> parts = {"Target", "Pointee", "FileRef", "Locator", "Clip"};
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return name.find(p) != name.npos; });
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the markup that starts at `p` ("<" ... ">"), quoted attribute
// values skipped, looking on from `p + from` inside the quote `quote`; null
// when the content ends first, with `from` and `quote` left where the search
// stopped.
const char* tag_end(const char* p, const char* end, std::size_t& from, char& quote) {
  const char* q = p + std::max<std::size_t>(from, 1);
  for (; q < end; ++q) {
    if (quote) {
      if (*q == quote) quote = 0;
    } else if (*q == '"' || *q == '\'') {
      quote = *q;
    } else if (*q == '>') {
      return q;
    }
  }
  from = static_cast<std::size_t>(end - p);
  return nullptr;
}

// The end of a construct closed by `close` ("?>", "-->", "]]>") that starts
// at `p`: one past its last byte; null when the content ends first, with
// `from` left where the search stopped.
const char* closed_by(const char* p, const char* end, std::string_view close, std::size_t& from) {
  const std::string_view rest(p, static_cast<std::size_t>(end - p));
  const std::size_t at = rest.find(close, std::max<std::size_t>(2, from >= close.size() ? from - close.size() + 1 : 0));
  if (at != rest.npos) return p + at + close.size();
  from = rest.size();
  return nullptr;
}

bool starts_as(const char* p, const char* end, std::string_view with) {
  return std::string_view(p, static_cast<std::size_t>(end - p)).starts_with(with);
}

// Whether the bytes from `p` to `end` are the start of `with`, shorter than it.
bool may_start(const char* p, const char* end, std::string_view with) {
  const auto n = static_cast<std::size_t>(end - p);
  return n < with.size() && with.starts_with(std::string_view(p, n));
}

}  // namespace

// Where the construct at `p` ends (one past its last byte): text up to the
// next markup, or one markup. At the content's end a construct cut off ends
// there; before it, null while the construct goes on past `end`, with
// `resume` keeping how far it was looked through.
const char* ReadingTrim::construct_end(const char* p, const char* end, bool at_end) {
  const auto cut_off = [&]() -> const char* { return at_end ? end : nullptr; };
  if (*p != '<') {
    const char* from = p + resume_.from;
    const void* lt = std::memchr(from, '<', static_cast<std::size_t>(end - from));
    if (lt) return static_cast<const char*>(lt);
    resume_.from = static_cast<std::size_t>(end - p);
    return cut_off();
  }
  if (p + 1 >= end) return cut_off();
  const char* found = nullptr;
  if (p[1] == '?') {
    found = closed_by(p, end, "?>", resume_.from);
  } else if (p[1] == '!' && !at_end && (may_start(p, end, "<!--") || may_start(p, end, "<![CDATA["))) {
    return nullptr;  // which kind of construct it is is not known yet
  } else if (p[1] == '!' && starts_as(p, end, "<!--")) {
    found = closed_by(p, end, "-->", resume_.from);
  } else if (p[1] == '!' && starts_as(p, end, "<![CDATA[")) {
    found = closed_by(p, end, "]]>", resume_.from);
  } else {
    found = tag_end(p, end, resume_.from, resume_.quote);
    if (found) ++found;
  }
  return found ? found : cut_off();
}

const char* ReadingTrim::trim(const char* p, const char* end, bool at_end) {
  const auto copy = [&](const char* from, const char* to) {
    std::memmove(out_ + size_, from, static_cast<std::size_t>(to - from));
    size_ += static_cast<std::size_t>(to - from);
  };
  const auto closed = [&](std::size_t depth) {
    if (left_out_ && depth == left_out_depth_) {
      if (!keep_after_all_) size_ = left_out_from_;
      left_out_ = false;
    }
  };
  while (p < end) {
    const char* construct = construct_end(p, end, at_end);
    if (!construct) break;
    resume_ = {};
    if (*p != '<') {
      // Whitespace between elements makes no node of the reading tree.
      if (!std::all_of(p, construct, is_blank)) copy(p, construct);
      p = construct;
      continue;
    }
    const char next = p + 1 < end ? p[1] : '\0';
    if (next == '?' || next == '!' || next == '/') {
      copy(p, construct);
      p = construct;
      if (next == '/') {
        if (!open_.empty()) open_.pop_back();
        closed(open_.size());
      }
      continue;
    }
    // Read before the tag is copied: copied in place, it may overwrite itself.
    const char* name_end = p + 1;
    while (name_end < construct && !is_blank(*name_end) && *name_end != '/' && *name_end != '>') ++name_end;
    const std::string_view name(p + 1, static_cast<std::size_t>(name_end - p - 1));
    const bool empty_element = construct - p >= 2 && construct[-2] == '/';
    const Place parent = open_.empty() ? Place::other : static_cast<Place>(open_.back());
    const Place place = place_of(parent, name);
    if (left_out_) {
      keep_after_all_ = keep_after_all_ || sought_anywhere(name);
    } else if (left_out(parent, name)) {
      left_out_ = true;
      left_out_from_ = size_;
      left_out_depth_ = open_.size();
      keep_after_all_ = false;
    }
    copy(p, construct);
    if (empty_element) {
      closed(open_.size());
    } else {
      open_.push_back(static_cast<unsigned char>(place));
    }
    p = construct;
  }
  return p;
}

void ReadingTrim::feed(std::string_view piece) {
  // A construct cut by the end of a piece is joined with the next piece in
  // small steps, each looked through once, until it is whole; from there on
  // the piece is trimmed where it is.
  constexpr std::size_t kJoinStep = std::size_t{64} << 10;
  while (!piece.empty()) {
    if (cut_.empty()) {
      const char* stop = trim(piece.data(), piece.data() + piece.size(), false);
      cut_.assign(stop, piece.data() + piece.size());
      return;
    }
    const std::size_t before = cut_.size();
    const std::size_t step = std::min(piece.size(), kJoinStep);
    cut_.append(piece.substr(0, step));
    const auto used = static_cast<std::size_t>(trim(cut_.data(), cut_.data() + cut_.size(), false) - cut_.data());
    if (used == 0) {
      piece.remove_prefix(step);
      continue;
    }
    // The construct that was cut is whole, and so is what followed it up to
    // `used`; the rest of the step is trimmed again from the piece.
    piece.remove_prefix(used - before);
    cut_.clear();
    resume_ = {};
  }
}

std::size_t ReadingTrim::finish() {
  trim(cut_.data(), cut_.data() + cut_.size(), true);
  cut_.clear();
  return size_;
}

std::size_t trim_for_reading(const char* in, std::size_t size, char* out) {
  ReadingTrim trim(out);
  trim.trim(in, in + size, true);
  return trim.finish();
}

void leave_out_sample_refs(pugi::xml_node clip) {
  const auto holds = [](pugi::xml_node el, auto&& named) {
    return static_cast<bool>(walk_below(el, [&](pugi::xml_node n, int) { return named(n.name()); }));
  };
  // Only an element with children can hold a SampleRef, and the trimming
  // leaves elements out only at the places it knows: the clip's children
  // and those of its loop, fades, sample reference and file reference.
  std::vector<pugi::xml_node> left;
  std::vector<std::pair<pugi::xml_node, Place>> places = {{clip, place_of(Place::other, clip.name())}};
  while (!places.empty()) {
    const auto [el, place] = places.back();
    places.pop_back();
    for (pugi::xml_node n = el.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element || !n.first_child()) continue;
      const std::string_view name = n.name();
      if (left_out(place, name)) {
        if (holds(n, [](const char* inner) { return std::strcmp(inner, "SampleRef") == 0; }) &&
            !holds(n, [](const char* inner) { return sought_anywhere(inner); })) {
          left.push_back(n);
        }
      } else if (const Place inner = place_of(place, name); inner != Place::other) {
        places.emplace_back(n, inner);
      }
    }
  }
  for (const pugi::xml_node n : left) n.parent().remove_child(n);
}

}  // namespace velmora::live_set_internal
