// Imported timelines: the clip record that every timeline reader builds, the
// crossfade folding engine, the reading of an AAF composition's sound tracks
// and picture track, and the file-URL rule by which locators become paths.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "velmora/core/core.hpp"

namespace velmora {

// The sample rate of the export side: clip positions and lengths there are
// whole numbers of samples at this rate.
inline constexpr std::int64_t SR = 48000;

// An AAF MobID, only compared and hashed.
using MobId = aaf::MobId;

// An optional value that copies share, one pointer wide: the many clips cut
// from one take share its name, path and file mob id instead of holding a
// copy each (a reel holds a hundred thousand clips). Read like a
// std::optional<T>; it is never changed in place, only replaced.
template <class T>
class SharedOptional {
 public:
  SharedOptional() = default;
  SharedOptional(std::nullopt_t) {}                                   // NOLINT(google-explicit-constructor): as optional
  SharedOptional(T value) : block_(new Block{std::move(value)}) {}    // NOLINT(google-explicit-constructor)
  SharedOptional(std::optional<T> value) {                            // NOLINT(google-explicit-constructor)
    if (value) block_ = new Block{std::move(*value)};
  }
  SharedOptional(const SharedOptional& other) noexcept : block_(other.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedOptional(SharedOptional&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedOptional& operator=(const SharedOptional& other) noexcept {
    SharedOptional copy(other);
    std::swap(block_, copy.block_);
    return *this;
  }
  SharedOptional& operator=(SharedOptional&& other) noexcept {
    SharedOptional taken(std::move(other));
    std::swap(block_, taken.block_);
    return *this;
  }
  ~SharedOptional() { reset(); }

  bool has_value() const { return block_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return block_->value; }
  const T* operator->() const { return &block_->value; }
  const T& value() const {
    if (!block_) throw std::bad_optional_access();
    return block_->value;
  }
  operator std::optional<T>() const {  // NOLINT(google-explicit-constructor)
    return block_ ? std::optional<T>(block_->value) : std::nullopt;
  }
  void reset() {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    block_ = nullptr;
  }

  friend bool operator==(const SharedOptional& a, const SharedOptional& b) {
    if (a.block_ == b.block_) return true;
    return a.block_ && b.block_ && a.block_->value == b.block_->value;
  }
  friend bool operator==(const SharedOptional& a, std::nullopt_t) { return !a.block_; }
  friend bool operator==(const SharedOptional& a, const T& b) { return a.block_ && a.block_->value == b; }
  friend bool operator==(const SharedOptional& a, const std::optional<T>& b) { return b ? a == *b : !a.block_; }

 private:
  // The value and the number of copies that share it (copies may be made
  // and dropped on several threads).
  struct Block {
    T value;
    std::atomic<std::size_t> refs{1};
  };
  Block* block_ = nullptr;
};

// An optional text that copies share, compared with texts as well.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): as optional
  SharedText(std::string text)   // NOLINT(google-explicit-constructor)
      : text_(std::move(text)) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT(google-explicit-constructor)
  SharedText(std::optional<std::string> text) : text_(std::move(text)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return text_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return text_.operator->(); }
  const std::string& value() const { return text_.value(); }
  std::string value_or(std::string_view fallback) const { return text_ ? *text_ : std::string(fallback); }
  operator std::optional<std::string>() const { return text_; }  // NOLINT(google-explicit-constructor)
  void reset() { text_.reset(); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.text_ == b.text_; }
  friend bool operator==(const SharedText& a, std::nullopt_t) { return !a.text_; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.text_ && *a.text_ == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a == std::string_view(b); }
  friend bool operator==(const SharedText& a, const std::string& b) { return a == std::string_view(b); }
  friend bool operator==(const SharedText& a, const std::optional<std::string>& b) {
    return b ? a == std::string_view(*b) : !a.text_;
  }

 private:
  SharedOptional<std::string> text_;
};
// For test output: the text quoted, or "(none)".
void PrintTo(const SharedText& text, std::ostream* out);

// A clip's gain or pan curve: keyframes read like a
// std::vector<ClipKeyframe>, one pointer wide (most clips have no curve, and
// a reel holds a hundred thousand clips); the points of a curve are kept in
// a vector of their own.
class ClipKeyframes {
 public:
  using value_type = ClipKeyframe;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = ClipKeyframe&;
  using const_reference = const ClipKeyframe&;
  using iterator = ClipKeyframe*;
  using const_iterator = const ClipKeyframe*;

  ClipKeyframes() = default;
  ClipKeyframes(std::initializer_list<ClipKeyframe> points) { adopt(std::vector<ClipKeyframe>(points)); }
  ClipKeyframes(std::vector<ClipKeyframe> points) { adopt(std::move(points)); }  // NOLINT(google-explicit-constructor)
  ClipKeyframes(const ClipKeyframes& other) : ClipKeyframes(other.to_vector()) {}
  ClipKeyframes(ClipKeyframes&& other) noexcept = default;
  ClipKeyframes& operator=(const ClipKeyframes& other) {
    if (this != &other) *this = ClipKeyframes(other);
    return *this;
  }
  ClipKeyframes& operator=(ClipKeyframes&& other) noexcept = default;
  ~ClipKeyframes() = default;

  operator std::vector<ClipKeyframe>() const { return to_vector(); }  // NOLINT(google-explicit-constructor)
  std::vector<ClipKeyframe> to_vector() const { return points_ ? *points_ : std::vector<ClipKeyframe>(); }

  bool empty() const { return !points_ || points_->empty(); }
  std::size_t size() const { return points_ ? points_->size() : 0; }
  ClipKeyframe* data() { return points_ ? points_->data() : nullptr; }
  const ClipKeyframe* data() const { return points_ ? points_->data() : nullptr; }
  iterator begin() { return data(); }
  iterator end() { return data() + size(); }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  ClipKeyframe& operator[](std::size_t i) { return (*points_)[i]; }
  const ClipKeyframe& operator[](std::size_t i) const { return (*points_)[i]; }
  ClipKeyframe& front() { return points_->front(); }
  const ClipKeyframe& front() const { return points_->front(); }
  ClipKeyframe& back() { return points_->back(); }
  const ClipKeyframe& back() const { return points_->back(); }
  void push_back(const ClipKeyframe& point) {
    if (!points_) points_ = std::make_unique<std::vector<ClipKeyframe>>();
    points_->push_back(point);
  }
  void clear() { points_.reset(); }

  friend bool operator==(const ClipKeyframes& a, const ClipKeyframes& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const ClipKeyframes& a, const std::vector<ClipKeyframe>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void adopt(std::vector<ClipKeyframe> points) {
    if (!points.empty()) points_ = std::make_unique<std::vector<ClipKeyframe>>(std::move(points));
  }
  std::unique_ptr<std::vector<ClipKeyframe>> points_;  // null when empty
};

// How a clip plays its media when the editor changed its speed. `ratio` is
// seconds of media per second of timeline (2 plays twice as fast); none when
// the editor's retime is one a Live clip cannot play (reversed, or a speed
// that varies over the clip).
struct ClipSpeed {
  std::optional<Rational> ratio;
  // The editor's effect holds the pitch (a time stretch); otherwise the
  // pitch follows the speed, as a tape or a varispeed plays.
  bool keeps_pitch = false;

  friend bool operator==(const ClipSpeed&, const ClipSpeed&) = default;
};

// One clip of an imported timeline. Times are exact seconds. The media heard
// at `start_sec` is at `src_off_sec` + `xfade_pre_sec`; a clip folded into a
// crossfade plays `xfade_pre_sec` of media before its start and
// `xfade_post_sec` after its end under the crossfade. A clip with a `speed`
// plays `ratio` seconds of media per second of timeline from `src_off_sec`
// on (the crossfade stretches count as timeline).
struct AafClip {
  // Required: name all five when building a record (the build warns when one
  // is left out).
  Rational start_sec;
  Rational dur_sec;
  SharedText name;
  SharedText path;  // none when no media file was found
  Rational src_off_sec;
  // Optional, with their defaults.
  std::optional<double> gain{};  // linear factor, 1 = unchanged
  ClipKeyframes gain_points{};
  std::optional<double> pan{};  // 0 left, 0.5 centre, 1 right
  ClipKeyframes pan_points{};
  Rational fade_in_sec{};
  Rational fade_out_sec{};
  Rational xfade_pre_sec{};
  Rational xfade_post_sec{};
  SharedOptional<MobId> mob_id{};  // the clip's file source mob
  bool from_crossfade = false;
  int channel_files = 1;  // mono files that make up the clip's channels
  // The one channel (from 1) of its media file that the clip plays, as the
  // editor's source track names it; 0 plays every channel. A mono file's
  // channel 1 is the file itself.
  int source_channel = 0;
  // The channels the timeline file says the media has (0: not stated).
  int media_channels = 0;
  SharedOptional<ClipSpeed> speed{};  // none: normal speed

  friend bool operator==(const AafClip&, const AafClip&) = default;
};

// A track of an imported timeline: its name (empty when it has none), its
// clips in timeline order, and whether the editor switched the whole track
// off (its clips are silent there; the builder leaves such a track out, or
// brings it in muted when asked to).
struct TimelineTrack {
  std::string name;
  std::vector<AafClip> clips;
  bool muted = false;

  friend bool operator==(const TimelineTrack&, const TimelineTrack&) = default;
};

// Times a timeline can hold. A crafted or damaged file can state any number:
// a time before the start, a length of nothing or less, or one no editor
// reaches (beyond MAX_TIMELINE_SECONDS) would become a Live Set that cannot
// be played or exported again, so the readers leave such clips and markers
// out.
//
// A time of 0 up to MAX_TIMELINE_SECONDS.
bool time_possible(const Rational& seconds);
// A clip whose start, source offset, fades and crossfade rolls are possible
// times, whose length is above 0, and whose end on the timeline and in its
// media (at its speed, which must be above 0) are possible times.
bool clip_times_possible(const AafClip& clip);
// Leaves out the clips whose times are not possible, and the tracks left
// without a clip; returns how many clips went.
std::size_t drop_impossible_clips(std::vector<TimelineTrack>& tracks);
// The report line for `dropped` (> 0) clips left out of the timeline file
// `path`.
std::string impossible_clips_note(std::size_t dropped, const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// Crossfade folding engine.
//
// A crossfade zone is a stretch of timeline of length `zone` in which the
// outgoing clip (ending at the zone's end) and the incoming clip (starting at
// the zone's start) both play; `cut` is the editor's edit point, its offset
// from the zone's start, 0 <= cut < zone. Live plays a crossfade wholly
// before the incoming clip's start: the outgoing clip's fade-out is the
// crossfade, and the incoming clip plays its media from before its start
// (its pre-roll). Folding therefore moves the edit to the zone's end, whatever
// the cut: the outgoing clip keeps its place and gets a fade-out as long as
// the zone (its own fade-in shortened to fit beside it), the incoming clip
// starts at the zone's end with `xfade_pre_sec` = zone and no fade-in of its
// own. Every clip plays the same media at each timeline position as before;
// the incoming clip's `src_off_sec` stays: its material still begins at the
// zone's start; its gain and pan curves keep their timeline positions (the
// value at the zone's end becomes their first point).
//
// Each fold returns true when it changed the clip (and then sets
// `from_crossfade`); false leaves the clip exactly as it was: for a zone that
// is not positive, a cut outside the zone, an outgoing clip shorter than the
// zone or an incoming clip that would keep no length of its own.
bool fold_xfade_a(AafClip& outgoing, const Rational& zone, const Rational& cut);
bool fold_xfade_b(AafClip& incoming, const Rational& zone, const Rational& cut);

// The crossfade zone for an incoming clip's pre-roll of `pre` units, as an
// exporter writes it before the clip's start: zone = pre, its cut point in
// the middle (read back like a transition without one); folding it gives the
// pre-roll back. (0, 0) when `pre` is not positive.
struct CrossfadeZone {
  std::int64_t zone = 0;
  std::int64_t cut = 0;
  friend bool operator==(const CrossfadeZone&, const CrossfadeZone&) = default;
};
CrossfadeZone unfold_zone(std::int64_t pre);

// ---------------------------------------------------------------------------
// Reading AAF files. Each opens the file read-only and closes it before it
// returns. A file that cannot be opened or is no AAF file ends the call with
// the AAF layer's sentence, as FatalInputError for a damaged file (not an AAF
// file, truncated, corrupt) and as Error otherwise.

// The composition a file's timeline lives in, by the one rule every AAF
// reader uses: of the CompositionMobs in stored order, the first whose usage
// is Usage_TopLevel, else the first of all; a null Object when there is none.
aaf::Object choose_composition(const aaf::File& file);

// The sound tracks of the composition: one track per sound slot that yields
// a clip, in slot order, crossfades folded. A track is named after its slot,
// or after the editor's track number (A1, A2 ...) when the slot has no name.
// A file without a composition is a FatalInputError "No timeline
// (CompositionMob) found in the AAF.". Clips at impossible times are left
// out (drop_impossible_clips); `notes`, when given, receives the report line
// that says so.
std::vector<TimelineTrack> read_aaf_timeline(const std::filesystem::path& aaf_path,
                                             std::vector<std::string>* notes = nullptr);

// The clips of the composition's first picture track that yields clips with
// a media path (only those clips, and only those at possible times); empty
// when there is none.
std::vector<AafClip> read_aaf_video(const std::filesystem::path& aaf_path);

// The same over a file the caller has opened (an import reads everything it
// needs from one opening).
std::vector<TimelineTrack> read_aaf_timeline(const aaf::File& file, std::vector<std::string>* notes = nullptr);

// The tracks with what an import report says about them.
struct AafTimeline {
  std::vector<TimelineTrack> tracks;
  // Sound clips the editor muted: a selector that plays nothing where its
  // alternates hold clips. They are not imported.
  std::size_t muted_clips = 0;
  // The product that last wrote the file, from its identification; empty
  // when the file names none.
  std::string producer;
};
AafTimeline read_aaf_timeline_details(const aaf::File& file, std::vector<std::string>* notes = nullptr);
std::vector<AafClip> read_aaf_video(const aaf::File& file);

// Where the composition's timeline starts: the Start of its timecode track
// (a timeline slot whose segment, or the first component of it, is a
// Timecode; the one on physical track 1 before others) at that timecode's
// frames a second and counting, NTSC when the slot's edit rate lies below
// them (30000/1001 at 30). nullopt when there is none, or it cannot be read
// as a timecode (a rate without drop-frame counting marked drop-frame, a
// negative start): the export side then starts where it always does.
std::optional<TimelineOrigin> read_aaf_origin(const aaf::File& file);
std::optional<TimelineOrigin> read_aaf_origin(const std::filesystem::path& aaf_path);

// ---------------------------------------------------------------------------
// File URLs.

// The file-system path a locator URL names: the URL's path component,
// percent-decoded as UTF-8 (invalid sequences become U+FFFD), with leading
// characters removed while it begins with "//". The scheme is not tested. On
// Windows a drive letter ("/C:/a.wav" -> "C:/a.wav") and a host
// ("file://server/share/a.wav" -> "//server/share/a.wav") are kept.
std::string locator_url_to_path(std::string_view url);

}  // namespace velmora
