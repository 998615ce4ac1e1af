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
// values skipped; `end` when the content ends first.
const char* tag_end(const char* p, const char* end) {
  char quote = 0;
  for (++p; p < end; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == '>') {
      return p;
    }
  }
  return end;
}

// The end of a construct closed by `close` ("?>", "-->", "]]>") that starts
// at `p`: one past its last byte.
const char* closed_by(const char* p, const char* end, std::string_view close) {
  const std::string_view rest(p, static_cast<std::size_t>(end - p));
  const std::size_t at = rest.find(close, 2);
  return at == rest.npos ? end : p + at + close.size();
}

}  // namespace

std::size_t trim_for_reading(const char* in, std::size_t size, char* out) {
  const char* p = in;
  const char* const end = in + size;
  char* o = out;
  std::vector<Place> open;  // the places of the open elements
  // The element being left out: where its text began in `out`, the depth it
  // opened at, and whether something inside it is sought after all.
  char* left_out_from = nullptr;
  std::size_t left_out_depth = 0;
  bool keep_after_all = false;
  const auto copy = [&](const char* from, const char* to) {
    std::memmove(o, from, static_cast<std::size_t>(to - from));
    o += to - from;
  };
  const auto closed = [&](std::size_t depth) {
    if (left_out_from && depth == left_out_depth) {
      if (!keep_after_all) o = left_out_from;
      left_out_from = nullptr;
    }
  };
  while (p < end) {
    if (*p != '<') {
      const char* text_end = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
      if (!text_end) text_end = end;
      // Whitespace between elements makes no node of the reading tree.
      if (!std::all_of(p, text_end, is_blank)) copy(p, text_end);
      p = text_end;
      continue;
    }
    const char next = p + 1 < end ? p[1] : '\0';
    const char* markup_end;
    if (next == '?') {
      markup_end = closed_by(p, end, "?>");
    } else if (next == '!' && std::string_view(p, static_cast<std::size_t>(end - p)).starts_with("<!--")) {
      markup_end = closed_by(p, end, "-->");
    } else if (next == '!' && std::string_view(p, static_cast<std::size_t>(end - p)).starts_with("<![CDATA[")) {
      markup_end = closed_by(p, end, "]]>");
    } else {
      markup_end = std::min(tag_end(p, end) + 1, end);
    }
    if (next == '?' || next == '!' || next == '/') {
      copy(p, markup_end);
      p = markup_end;
      if (next == '/') {
        if (!open.empty()) open.pop_back();
        closed(open.size());
      }
      continue;
    }
    // Read before the tag is copied: copied in place, it may overwrite itself.
    const char* name_end = p + 1;
    while (name_end < markup_end && !is_blank(*name_end) && *name_end != '/' && *name_end != '>') ++name_end;
    const std::string_view name(p + 1, static_cast<std::size_t>(name_end - p - 1));
    const bool empty_element = markup_end - p >= 2 && markup_end[-2] == '/';
    const Place parent = open.empty() ? Place::other : open.back();
    const Place place = place_of(parent, name);
    if (left_out_from) {
      keep_after_all = keep_after_all || sought_anywhere(name);
    } else if (left_out(parent, name)) {
      left_out_from = o;
      left_out_depth = open.size();
      keep_after_all = false;
    }
    copy(p, markup_end);
    if (empty_element) {
      closed(open.size());
    } else {
      open.push_back(place);
    }
    p = markup_end;
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace velmora::live_set_internal
