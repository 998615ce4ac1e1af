// The timeline model that every reader and writer shares and that knows no
// file format: the clip record and tracks of an imported timeline, its
// markers, the crossfade folding engine, the clips and planned tracks the
// exports deliver, the conversion's feature switches, the cancel token and
// the table of frame-rate keys. The AAF, Premiere XML and FCPXML readers
// build these records and the exporters write them; none of them is needed
// to use one.
#pragma once

#include "velmora_timeline_export.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/core/core.hpp"

namespace velmora::process {
class Process;  // a child process (platform/process), held by the cancel token only
}

namespace velmora {

// ---------------------------------------------------------------------------
// Imported timelines: clips and tracks.

// The sample rate of the export side: clip positions and lengths there are
// whole numbers of samples at this rate.
inline constexpr std::int64_t SR = 48000;

// The key of a clip's media inside the file it was read from, by which an
// import finds the audio it extracted from that file. The reader that makes
// it decides what it holds (the AAF reader: the id of the file's source mob);
// everyone else only compares and hashes it.
struct VELMORA_TIMELINE_EXPORT MediaKey {
  std::array<std::uint8_t, 32> bytes{};
  friend bool operator==(const MediaKey&, const MediaKey&) = default;
};

// An optional value that copies share, one pointer wide: the many clips cut
// from one take share its name, path and media key instead of holding a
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
class VELMORA_TIMELINE_EXPORT SharedText {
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
VELMORA_TIMELINE_EXPORT void PrintTo(const SharedText& text, std::ostream* out);

// A clip's gain or pan curve: keyframes read like a
// std::vector<ClipKeyframe>, one pointer wide (most clips have no curve, and
// a reel holds a hundred thousand clips); the points of a curve are kept in
// a vector of their own.
class VELMORA_TIMELINE_EXPORT ClipKeyframes {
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
struct VELMORA_TIMELINE_EXPORT ClipSpeed {
  std::optional<Rational> ratio;
  // The editor's effect holds the pitch (a time stretch); otherwise the
  // pitch follows the speed, as a tape or a varispeed plays.
  bool keeps_pitch = false;

  friend bool operator==(const ClipSpeed&, const ClipSpeed&) = default;
};

// The editor's level keyframes that gave a clip its gain, a fade or its gain
// curve (a Premiere XML item's Audio Levels), for the import report: how
// many, and what they gave it.
struct VELMORA_TIMELINE_EXPORT LevelKeyframes {
  std::uint32_t count = 0;
  bool gain = false;   // the clip's constant gain
  bool fades = false;  // its fade-in or fade-out
  bool curve = false;  // its gain curve
  friend bool operator==(const LevelKeyframes&, const LevelKeyframes&) = default;
};

// One clip of an imported timeline. Times are exact seconds. The media heard
// at `start_sec` is at `src_off_sec` + `xfade_pre_sec`; a clip folded into a
// crossfade plays `xfade_pre_sec` of media before its start and
// `xfade_post_sec` after its end under the crossfade. A clip with a `speed`
// plays `ratio` seconds of media per second of timeline from `src_off_sec`
// on (the crossfade stretches count as timeline).
struct VELMORA_TIMELINE_EXPORT TimelineClip {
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
  SharedOptional<MediaKey> media_key{};  // the clip's media in the file it was read from
  bool from_crossfade = false;
  int channel_files = 1;  // mono files that make up the clip's channels
  // The one channel (from 1) of its media file that the clip plays, as the
  // editor's source track names it; 0 plays every channel. A mono file's
  // channel 1 is the file itself.
  int source_channel = 0;
  // The channels the timeline file says the media has (0: not stated).
  int media_channels = 0;
  LevelKeyframes level_keyframes{};
  SharedOptional<ClipSpeed> speed{};  // none: normal speed

  friend bool operator==(const TimelineClip&, const TimelineClip&) = default;
};

// A track of an imported timeline: its name (empty when it has none), its
// clips in timeline order, and whether the editor switched the whole track
// off (its clips are silent there; the builder leaves such a track out, or
// brings it in muted when asked to).
struct VELMORA_TIMELINE_EXPORT TimelineTrack {
  std::string name;
  std::vector<TimelineClip> clips;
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
VELMORA_TIMELINE_EXPORT bool time_possible(const Rational& seconds);
// A clip whose start, source offset, fades and crossfade rolls are possible
// times, whose length is above 0, and whose end on the timeline and in its
// media (at its speed, which must be above 0) are possible times.
VELMORA_TIMELINE_EXPORT bool clip_times_possible(const TimelineClip& clip);
// Leaves out the clips whose times are not possible, and the tracks left
// without a clip; returns how many clips went.
VELMORA_TIMELINE_EXPORT std::size_t drop_impossible_clips(std::vector<TimelineTrack>& tracks);
// The report line for `dropped` (> 0) clips left out of the timeline file
// `path`.
VELMORA_TIMELINE_EXPORT std::string impossible_clips_note(std::size_t dropped, const std::filesystem::path& path);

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
VELMORA_TIMELINE_EXPORT bool fold_xfade_a(TimelineClip& outgoing, const Rational& zone, const Rational& cut);
VELMORA_TIMELINE_EXPORT bool fold_xfade_b(TimelineClip& incoming, const Rational& zone, const Rational& cut);

// The crossfade zone for an incoming clip's pre-roll of `pre` units, as an
// exporter writes it before the clip's start: zone = pre, its cut point in
// the middle (read back like a transition without one); folding it gives the
// pre-roll back. (0, 0) when `pre` is not positive.
struct VELMORA_TIMELINE_EXPORT CrossfadeZone {
  std::int64_t zone = 0;
  std::int64_t cut = 0;
  friend bool operator==(const CrossfadeZone&, const CrossfadeZone&) = default;
};
VELMORA_TIMELINE_EXPORT CrossfadeZone unfold_zone(std::int64_t pre);

// ---------------------------------------------------------------------------
// Markers.

// A marker of a timeline.
struct VELMORA_TIMELINE_EXPORT TimelineMarker {
  Rational sec;      // from the start of the timeline, exact
  std::string name;  // empty when the marker has none

  friend bool operator==(const TimelineMarker&, const TimelineMarker&) = default;
};

// ---------------------------------------------------------------------------
// Track plans: what the exports write. A Live track's freely overlapping
// clips become one linear list of entries; every position and length is
// whole samples at SR (48000).

// A clip as an export delivers it, built by the export from the set's clip:
// its media, its place, where in its media it starts, its fades and its gain
// with the gain's curve. Places are whole samples at SR; offsets and fades
// are the seconds the set gives.
struct VELMORA_TIMELINE_EXPORT DeliveredClip {
  std::int64_t off = 0;             // timeline start
  std::int64_t dur = 0;             // length, at least 1
  std::optional<std::string> path;  // media file, none when the clip names none
  std::string name;                 // "" when the clip has none
  double src_off_sec = 0.0;         // media position heard at `off`, never negative
  bool stretched = false;           // does not play its media at normal speed
  bool disabled = false;            // switched off
  bool looped = false;              // runs on past one pass of its loop region
  double gain = 1.0;                // linear
  std::vector<ClipKeyframe> gain_points = {};  // the gain over the clip, positions 0 to 1
  double fade_in_sec = 0.0;
  double fade_out_sec = 0.0;
  bool fade_nonlinear = false;      // a fade of another shape than a straight line
  std::int64_t file_sr = SR;        // the media's sample rate as recorded
  std::int64_t file_dur = 0;        // the media's length in sample frames, 0 when unknown
  double xfade_pre_sec = 0.0;       // media before `src_off_sec` that a crossfade-in plays
};

// A crossfade from one entry into the next, split at the edit point: `pre`
// samples before the cut and `post` after it. A Live crossfade (the earlier
// clip's fade-out into the later clip's crossfade pre-roll) is (n, 0): a
// zone of n samples ending at the cut, as Live plays it. A crossfade made
// from a fade-out meeting a fade-in has both parts above 0.
struct VELMORA_TIMELINE_EXPORT CrossfadeSplit {
  std::int64_t pre = 0;
  std::int64_t post = 0;
  friend bool operator==(const CrossfadeSplit&, const CrossfadeSplit&) = default;
};

// One clip of a planned track.
struct VELMORA_TIMELINE_EXPORT PlanEntry {
  // The clip the entry was planned from: the caller's record, not a copy.
  DeliveredClip* clip = nullptr;
  std::int64_t off = 0;       // timeline start, the clip's own `off`
  std::int64_t dur = 0;       // length, at least 1; cut where the next clip starts inside it
  std::int64_t src = 0;       // media position played at `off`
  std::int64_t fade_in = 0;   // 0 <= fade_in <= dur
  std::int64_t fade_out = 0;  // as planned fade_in + fade_out <= dur
  // The crossfade into the next entry, which starts exactly at this one's end.
  std::optional<CrossfadeSplit> x_after{};
  // On the later entry of a crossfade: the `pre` of the crossfade it receives.
  // Its media starts that many samples before `src`.
  std::int64_t x_before = 0;
  bool overlap_trimmed = false;  // shortened because the next clip starts inside it
  bool fades_clamped = false;    // fade-in + fade-out exceeded the clip; fade-out shortened
  bool x_wide = false;           // the later entry of a Live crossfade

  // Where an export delivers a crossfade as a transition: on its later
  // entry, the crossfade it receives (a copy of the earlier entry's
  // x_after). Left out where the crossfade is delivered in another form or
  // not at all.
  std::optional<CrossfadeSplit> xfade{};
  // Where an export delivers a crossfade as two overlapping clips, the later
  // entry starts earlier, over the earlier one's fade-out: its src and dur
  // before that move, which its gain curve still spans.
  std::optional<std::int64_t> src_before_move{};
  std::optional<std::int64_t> dur_before_move{};
};

// A track's entries in the order of its clips.
using TrackPlan = std::vector<PlanEntry>;

// Media paths whose lower-cased form ends with one of these are video files.
inline constexpr std::array<std::string_view, 6> VIDEO_EXTS = {".mp4", ".mov", ".m4v", ".avi", ".mkv", ".mxf"};

// A delivered track as the XML writers take it.
struct VELMORA_TIMELINE_EXPORT PlannedTrack {
  std::string name;
  TrackPlan plan;
  bool muted = false;  // switched off in the set, delivered (muted switch on) as a track that does not play
};

// ---------------------------------------------------------------------------
// The conversion's feature switches. Built by naming fields, e.g.
// Features{.video = false, .muted = true}; a record built with no fields has
// the desktop window's defaults.
struct VELMORA_TIMELINE_EXPORT Features {
  bool video = true;
  bool markers = true;
  bool clip_gain = true;
  bool fades = true;
  bool crossfades = true;
  bool volume_automation = true;
  bool pan = true;
  bool colors = true;
  bool muted = false;                // on import: switched-off tracks only
  bool extract_video_audio = false;  // import only

  // Prints a "NOTE: " line for each switched-on feature that `direction`
  // ("import" or "export") does not carry. Not a report line.
  void warn_unimplemented(std::string_view direction) const;
};

// ---------------------------------------------------------------------------
// Cancel token: made by the desktop program for one conversion and shared
// between the thread that runs it and the thread that serves the user's
// cancel request. Both fields may be read and written from either thread.
// The converter's process is platform/process's: the token holds it and asks
// it to end, and only its source file knows what it is.
class VELMORA_TIMELINE_EXPORT CancelToken {
 public:
  // True once cancel() was called; never reset.
  bool cancelled() const noexcept { return cancelled_.load(); }

  // The media-converter process running for this conversion, or null.
  std::shared_ptr<process::Process> proc() const;

  // Stores the converter process that was just started (or null when its run
  // has ended). A process stored after cancel() was called is asked to
  // terminate at once: a cancel is never lost in the moment between starting
  // a process and storing it.
  void set_proc(std::shared_ptr<process::Process> p);

  // Sets `cancelled`, then asks the stored process, if it has not ended, to
  // terminate. Never throws; a process that ends meanwhile is not signalled.
  void cancel() noexcept;

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;  // guards proc_
  std::shared_ptr<process::Process> proc_;
};

// ---------------------------------------------------------------------------
// Frame-rate keys: the one table of the rates the exports offer by name, in
// the order every list shows them. A key is the rate's own key text
// (fps_key). Every export takes its keys from here: the Premiere XML writer
// every row, the FCPXML writer the rows Final Cut has a video format for, the
// AAF export (and with it the command line's --fps) the rows marked `aaf`.
struct VELMORA_TIMELINE_EXPORT FrameRate {
  std::string_view key;
  TimecodeRate rate;
  bool aaf = false;  // offered by the AAF export
  friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

inline constexpr std::array<FrameRate, 9> FRAME_RATES = {{
    {"23.976", {24, true, false}, true},
    {"24", {24, false, false}, true},
    {"25", {25, false, false}, true},
    {"29.97df", {30, true, true}, true},
    {"30", {30, false, false}, true},
    {"50", {50, false, false}, false},
    {"59.94", {60, true, false}, false},
    {"60", {60, false, false}, true},
    {"120", {120, false, false}, true},
}};

// The key that asks for no frame rate: the AAF export then writes no
// timecode track and no picture track.
inline constexpr std::string_view FPS_NONE = "none";

// The frame rate an export is asked for: a row of FRAME_RATES, no frame
// rate (FPS_NONE), or, when the user chose nothing, the rate of the timeline
// the set was imported from. The command line and the window make it from
// the user's text (frame_rate_choice); everything below takes it as it is.
// Built with no fields it is "as imported".
struct VELMORA_TIMELINE_EXPORT FrameRateChoice {
  enum class Kind { as_imported, none, row };
  Kind kind = Kind::as_imported;
  FrameRate row{};  // the row chosen, with Kind::row

  static constexpr FrameRateChoice none() { return {Kind::none, {}}; }
  static constexpr FrameRateChoice of(const FrameRate& chosen) { return {Kind::row, chosen}; }
  bool as_imported() const { return kind == Kind::as_imported; }
  bool is_none() const { return kind == Kind::none; }
  // The row chosen; nullptr for none and as imported.
  const FrameRate* chosen_row() const { return kind == Kind::row ? &row : nullptr; }
  // The key the user chose: the row's, FPS_NONE, or "" for as imported.
  std::string_view key() const;
  friend bool operator==(const FrameRateChoice&, const FrameRateChoice&) = default;
};

// The choice a text names, exactly as written: "" is as imported, FPS_NONE
// none, a key of FRAME_RATES its row; nullopt for any other text ("29.97",
// "None", " 25"). The one place where a frame rate is read from the user.
VELMORA_TIMELINE_EXPORT std::optional<FrameRateChoice> frame_rate_choice(std::string_view text);

// The texts frame_rate_choice reads as a choice of a rate or none: every key
// of FRAME_RATES in its order, then FPS_NONE.
VELMORA_TIMELINE_EXPORT std::vector<std::string> frame_rate_keys();

// ---------------------------------------------------------------------------
// The choices of one export of a Live Set, to AAF (set_export) or to Premiere
// XML and FCPXML (set_export_to_xml). A record built with no fields exports
// at the set's own tempo with Features{}, the frame rate the set was
// imported at, an AAF for "resolve", without collecting media; name the
// fields to change, e.g. {.frame_rate = FrameRateChoice::none(),
// .collect_media = true}.
struct VELMORA_TIMELINE_EXPORT ExportOptions {
  std::optional<double> bpm{};  // replaces the set's own tempo (each export says what 0 means)
  Features features{};
  // As imported: the rate of the timeline the set was imported from, else
  // the default; each export says what it does with a rate its format
  // cannot carry.
  FrameRateChoice frame_rate{};
  // The AAF export's flavour ("resolve" or "premiere", in any letter case;
  // empty: "resolve"); the XML exports take their format apart and leave it.
  std::string target{};
  bool collect_media = false;  // copies every referenced file beside the output
};

// ---------------------------------------------------------------------------
// File URLs.

// The file-system path a locator URL names: the URL's path component,
// percent-decoded as UTF-8 (invalid sequences become U+FFFD), with leading
// characters removed while it begins with "//". The scheme is not tested. On
// every system a drive letter leads the path ("file:///C:/a.wav" ->
// "C:/a.wav") and a host other than "localhost" names a network share
// ("file://server/share/a.wav" -> "//server/share/a.wav"); on Windows four
// slashes ("file:////server/share/a.wav") write the same share.
VELMORA_TIMELINE_EXPORT std::string locator_url_to_path(std::string_view url);

}  // namespace velmora

template <>
struct std::hash<velmora::MediaKey> {
  std::size_t operator()(const velmora::MediaKey& key) const noexcept;
};
