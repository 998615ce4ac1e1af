// Live Set documents: loading, querying, editing and saving Live Sets
// (gzip-compressed XML whose scalar settings sit in `Value` attributes), the
// per-track clip accessors, the session clip view and arrangement repairs,
// the option record of a conversion, beat-to-frame
// conversion and the report writer shared by the converters.
#pragma once

#include "velmora_live_set_export.h"

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/core/core.hpp"
#include "velmora/xml_walk/xml_walk.hpp"  // the tree is read with find_path and for_each_element

namespace velmora {

// ---------------------------------------------------------------------------
// Reading failures. Each carries a sentence that names the file; the desktop
// program tells the kinds apart by type.

// Every failure to read a Live Set file (also: cannot be opened, too large).
class VELMORA_LIVE_SET_EXPORT LiveSetReadError : public FatalInputError {
 public:
  using FatalInputError::FatalInputError;
};
// The file is not gzip data ("not a gzipped file"), a Live Set stored
// uncompressed among them ("stored uncompressed (plain XML)").
class VELMORA_LIVE_SET_EXPORT LiveSetNotGzipError : public LiveSetReadError {
 public:
  using LiveSetReadError::LiveSetReadError;
};
// The gzip stream ends before its end-of-stream marker (a cut-off copy).
class VELMORA_LIVE_SET_EXPORT LiveSetTruncatedError : public LiveSetReadError {
 public:
  using LiveSetReadError::LiveSetReadError;
};
// The compressed data are damaged (bad deflate data, checksum mismatch).
class VELMORA_LIVE_SET_EXPORT LiveSetDamagedError : public LiveSetReadError {
 public:
  using LiveSetReadError::LiveSetReadError;
};
// The decompressed content is empty or not one well-formed XML element.
class VELMORA_LIVE_SET_EXPORT LiveSetXmlError : public LiveSetReadError {
 public:
  using LiveSetReadError::LiveSetReadError;
};

// Decompressed Live Sets larger than this are refused rather than read into
// memory (the largest real sets are a few tens of megabytes).
inline constexpr std::uint64_t MAX_LIVE_SET_BYTES = std::uint64_t{1} << 30;

// What one load may hold: the decompressed content and the element tree
// built from it (about 4 bytes per byte of content for real sets, up to 16
// for a run of empty elements). Content whose tree would take more is
// refused before the tree is built.
inline constexpr std::uint64_t MAX_LIVE_SET_MEMORY = std::uint64_t{4} << 30;

// Elements nested deeper than this (the root element is level 1) make
// content that every load refuses, whichever tree it builds, so that the
// validator and the exports take or refuse a set alike: Live's own sets nest
// a few dozen levels, and libxml2's own bound on nesting depends on its
// version, so the bound is ours and below any of those.
inline constexpr std::uint64_t MAX_LIVE_SET_DEPTH = 1000;

// ---------------------------------------------------------------------------
// Document. The element tree is pugixml; whitespace between elements is kept
// as text nodes, so a set loaded and saved unchanged keeps its layout.

// The `DefaultDuration` that the empty-set template gives its sample
// reference; a clip the import writes keeps it where the import cannot read
// its file's own length, until Live saves the set.
inline constexpr const char* VELMORA_SKELETON_DUR = "3208192";

// The first line of every saved Live Set (declaration and line feed).
inline constexpr std::string_view ALS_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The first and last bytes of a set's decompressed content, for checks of
// its framing.
struct VELMORA_LIVE_SET_EXPORT AlsFraming {
  std::string head;  // the first 64 bytes (all of them when fewer)
  bool ends_with_line_feed = false;
};

// The tree load_als builds. `whole`: every node, whitespace included, so
// that a set loaded and saved unchanged stays byte for byte the same.
// `for_reading`, for readers that never save the set (the exports, the
// validator, the window's analysis): without the whitespace between
// elements and without the audio clips' settings that only Live itself uses
// (launch, view, grid and warp engine settings and analysis), a few times
// smaller for a large arrangement. Every reader of this header, of the
// mixer and of the markers reads the same from either tree. The reading tree
// is made while the set is unpacked: the check and the trimming read the
// content a piece at a time on threads of their own, so that its text is
// never held whole, only the trimmed copy the tree is parsed from.
enum class AlsTree { whole, for_reading };

// Reads a whole Live Set file: gunzip (every member), check that the content
// is well-formed XML nested at most MAX_LIVE_SET_DEPTH levels deep, parse.
// The file is opened once, and every reader of the load reads that one open
// file. Only regular files are read (a FIFO or device is
// refused at once). Throws a LiveSetReadError subclass with a sentence naming
// the file (escaped as printable() does), also when memory runs out. Fills
// `framing` when given, before parsing. The checks and errors are the same
// for either tree.
VELMORA_LIVE_SET_EXPORT pugi::xml_document load_als(const std::filesystem::path& path, AlsFraming* framing = nullptr,
                            AlsTree tree = AlsTree::whole);

// Loads the Live Set at `path` into `doc` as the reading tree (read and
// refused as load_als), then runs `read`, which reads `doc`. A large set's
// tree is often whole before the check of its XML has ended: `read` then
// runs while the check goes on, the lines and progress it emits are held,
// and once the check has passed they go out, and what `read` threw comes
// through, as if it had run after the check. Should the check refuse the
// set, its sentence is what comes through, and what `read` emitted or threw
// goes unseen. So `read` reads the tree and may read other files, but
// writes none, and starts afresh each time it runs: it may run twice.
VELMORA_LIVE_SET_EXPORT void load_als_and_read(const std::filesystem::path& path, pugi::xml_document& doc,
                                               const std::function<void()>& read);

// Reads a Live Set in one pass for a summary, never holding its content or
// tree whole: each AudioClip is parsed on its own, whole (with the settings
// the reading tree leaves out, but for those that hold a SampleRef, so that
// its sample references are the reading tree's), and handed to `visit` with
// its index in document order, valid during the call; `visit` runs on
// several threads at once, in no order of index.
// The tree returned is the rest of the set, where each such clip is empty,
// with its attributes, or bare (an AudioClip element and nothing more, for
// a reader that needs only its place: a large arrangement's rest is then
// half the size). Read and refused as load_als; what `visit` throws comes
// through. The content is parsed, not checked: LiveSetXmlError for what the
// parser finds, a clip that another clip's end tag cuts (a clip in a clip, or
// that end tag in a comment) or content not in UTF-8, which Live never writes.
enum class ClipStandIn { with_attributes, bare };
VELMORA_LIVE_SET_EXPORT pugi::xml_document load_als_outline(
    const std::filesystem::path& path, const std::function<void(std::size_t index, pugi::xml_node clip)>& visit,
    ClipStandIn stand_in = ClipStandIn::with_attributes);

// While one is alive on a thread, the XML documents built there take their
// memory as the trees of loaded sets do: in large blocks the kernel may back
// with huge pages, given back to the system as the documents end (on a
// virtual machine first touching each small page of a document of many
// megabytes costs more than building it). For a writer that builds a large
// document; the documents may end on any thread, also after the scope.
class VELMORA_LIVE_SET_EXPORT LargeDocumentMemory {
 public:
  LargeDocumentMemory();
  ~LargeDocumentMemory();
  LargeDocumentMemory(const LargeDocumentMemory&) = delete;
  LargeDocumentMemory& operator=(const LargeDocumentMemory&) = delete;
};

// The decompressed bytes of a gzip file, exactly as stored (no parsing).
// Throws as load_als.
VELMORA_LIVE_SET_EXPORT std::string read_als_bytes(const std::filesystem::path& path);

// Decompresses gzip data held in memory (the empty-set template). `what`
// names the data in error sentences; more than `max_bytes` of content is
// refused with LiveSetReadError.
VELMORA_LIVE_SET_EXPORT std::string gunzip(std::string_view data, const std::string& what, std::uint64_t max_bytes = MAX_LIVE_SET_BYTES);

// Parses decompressed Live Set content: one well-formed XML document
// (strictly: duplicate attributes, stray '&' or '<', undefined entities,
// characters XML forbids, bytes that are not UTF-8, a second declaration
// and document type declarations are refused), nested at most
// MAX_LIVE_SET_DEPTH levels deep, exactly one root element,
// nothing but whitespace around it, within `memory_budget` bytes for the
// content and its tree. `what` names the data in error sentences.
VELMORA_LIVE_SET_EXPORT pugi::xml_document parse_als_xml(std::string_view xml, const std::string& what,
                                 std::uint64_t memory_budget = MAX_LIVE_SET_MEMORY);

// Many copies of one element kept as text instead of as elements of a tree
// (the tens of thousands of clips of a large edit would take a gigabyte as
// elements): the pattern element is serialised once, and each copy is that
// text with some of its attribute values replaced. Saved inside a parent
// element, after the parent's own children, the copies give the bytes that
// copies in the tree, changed the same way, would give. The pattern's tree
// must outlive the copies, unchanged.
class VELMORA_LIVE_SET_EXPORT ElementCopies {
 public:
  explicit ElementCopies(pugi::xml_node pattern);
  ~ElementCopies();
  ElementCopies(ElementCopies&&) noexcept;
  ElementCopies& operator=(ElementCopies&&) noexcept;

  // A second list of copies of the same pattern (the serialised pattern is
  // shared, not made again).
  ElementCopies sibling() const;

  pugi::xml_node pattern() const;
  std::size_t size() const;

  // Starts a new copy; set() changes the latest one.
  void add_copy();

  // Sets `attr` (an attribute of the pattern or of an element below it) in
  // the latest copy; a second call for the same attribute replaces the
  // first value. Error when `attr` is not part of the pattern or no copy
  // was started.
  void set(pugi::xml_attribute attr, std::string_view value);

  // The value of `attr` in copy `index`: the one set, else the pattern's.
  std::string_view value(std::size_t index, pugi::xml_attribute attr) const;

  // Appends the serialised text of every copy; Error as serialize_als for a
  // value XML cannot carry.
  void write(std::string& out) const;

 private:
  struct Pattern;
  struct Change {
    std::uint32_t slot;
    std::uint32_t offset;
    std::uint32_t length;
  };
  ElementCopies() = default;
  std::shared_ptr<const Pattern> pattern_;
  std::vector<Change> changes_;
  std::vector<std::size_t> first_change_;  // per copy, index into changes_
  std::string values_;
};

// Where copies are saved: inside `parent`, after its own children.
struct VELMORA_LIVE_SET_EXPORT CopiesInside {
  pugi::xml_node parent;
  const ElementCopies* copies = nullptr;
};

// Serialises the tree below `root` (an element, or a document) as the
// saved file's decompressed content: declaration line, body, final line feed.
// Throws Error when a name or value is not valid UTF-8 or holds a character
// XML cannot carry.
VELMORA_LIVE_SET_EXPORT std::string serialize_als(pugi::xml_node root, const std::vector<CopiesInside>& copies = {});

// Writes the tree as a Live Set: one gzip member (level 9, header with the
// file's base name and no time stamp, so the same tree always gives the same
// bytes) of serialize_als(root, copies);
// a large set is compressed in blocks on several threads, each block primed
// with the end of the one before, into that one member. The file
// is written beside `path` under a temporary name and renamed over it (see
// files::replace_file: the old file's permissions and, where allowed, owner
// are kept), so a failure leaves any old file untouched. A target that is
// not a regular file or is read-only is refused. Throws Error with a
// sentence.
VELMORA_LIVE_SET_EXPORT void save_als(pugi::xml_node root, const std::filesystem::path& path, const std::vector<CopiesInside>& copies = {});

// Writes the tree as a new Live Set, as save_als writes it, and puts it in
// place in one step that never replaces anything: false, with nothing left
// behind, when anything holds `path` by then (a set saved there by another
// import while this one ran). Throws Error with a sentence.
VELMORA_LIVE_SET_EXPORT bool save_new_als(pugi::xml_node root, const std::filesystem::path& path,
                  const std::vector<CopiesInside>& copies = {});

// Live Set content is compressed in blocks of this many bytes (see save_als).
inline constexpr std::size_t LIVE_SET_GZIP_BLOCK = std::size_t{1} << 20;


// The `Value` of the first element `tag` finds below `el`; nullopt when
// there is no such element or it has no `Value` (an empty one gives "").
VELMORA_LIVE_SET_EXPORT std::optional<std::string> get_val(pugi::xml_node el, std::string_view tag);

// Sets the `Value` of the first element `tag` finds below `el` (in place,
// or appended when missing). False, and nothing created, when none is found.
VELMORA_LIVE_SET_EXPORT bool set_val(pugi::xml_node el, std::string_view tag, std::string_view value);

// A beat position as a Live Set stores it: "%.10g" of the nearest double.
VELMORA_LIVE_SET_EXPORT std::string fmt_beats(double x);
VELMORA_LIVE_SET_EXPORT std::string fmt_beats(const Rational& x);

// The first `Tempo`/`Manual` value that reads as a finite positive number,
// in document order; nullopt when there is none. Live 8 keeps no `Manual`:
// its tempo is the value of the `Tempo`'s automation before the song start
// (its `ArrangerAutomation/Events` event at beat -63072000).
VELMORA_LIVE_SET_EXPORT std::optional<double> read_tempo(pugi::xml_node root);

// The tempos Live plays, in BPM, both ends included; Live refuses a set
// whose tempo lies outside.
inline constexpr double MIN_TEMPO_BPM = 20.0;
inline constexpr double MAX_TEMPO_BPM = 999.0;

// True when the set has sample references and every one still carries the
// import's placeholders, an `OriginalCrc` of "0" with an `OriginalFileSize`
// of "0" or the template's `DefaultDuration`: built by the import and never
// saved by Live.
VELMORA_LIVE_SET_EXPORT bool is_unopened_import(pugi::xml_node root);

// True when the environment sets VELMORA_DEV_PASSTHROUGH to anything but
// nothing: a developer's run that hands such a set to the exports as if
// Live had saved it, without the placeholder warnings and notes.
VELMORA_LIVE_SET_EXPORT bool dev_passthrough();

// True when the tempo's automation holds more than one distinct event value:
// the envelope of the tempo's automation target (Live 10 and later) or the
// `Tempo`'s own `ArrangerAutomation` events (Live 8 and 9).
VELMORA_LIVE_SET_EXPORT bool has_tempo_automation(pugi::xml_node root);

// One event of the tempo's automation: the beat (none for the value before
// the song start) and the tempo in beats per minute from there on.
struct VELMORA_LIVE_SET_EXPORT TempoEvent {
  std::optional<double> beats;
  double bpm = 120.0;
  friend bool operator==(const TempoEvent&, const TempoEvent&) = default;
};

// read_tempo and has_tempo_automation in one walk through a large tree, with
// the automation's events when it changes the tempo (in time order, points
// at one time in document order; events whose time is not finite or whose
// tempo is not a finite positive number left out).
struct VELMORA_LIVE_SET_EXPORT TempoSettings {
  std::optional<double> tempo;
  bool automated = false;
  std::vector<TempoEvent> automation;
};
VELMORA_LIVE_SET_EXPORT TempoSettings read_tempo_settings(pugi::xml_node root);

// Every event of the tempo's automation as the set stores it, tempos Live
// does not play included: those of each envelope of the tempo's automation
// target, then those of the first `Tempo`'s own automation, each in
// document order; events whose time is not a finite number or whose value
// is no number left out, and so is the value before the song start of a
// `Tempo` without `Manual` (Live 8), which is the tempo itself (read_tempo).
VELMORA_LIVE_SET_EXPORT std::vector<TempoEvent> tempo_automation_events(pugi::xml_node root);

// Where each beat of the arrangement falls in time, as Live plays its tempo:
// the tempo's automation is a line through its events (a step where two
// events share a beat), and Live holds the tempo it reads at each sixteenth
// note (a quarter beat, counted from beat 0) until the next one. Beats before
// 0 pass at the first tempo.
class VELMORA_LIVE_SET_EXPORT TempoMap {
 public:
  // One tempo throughout (a tempo that is not a finite positive number is
  // refused where a position is converted).
  explicit TempoMap(double bpm);
  // The automation's tempo (`initial_bpm` before its first event when it
  // has no event before the song start). FatalInputError for automation
  // that changes the tempo over more than a million beats.
  TempoMap(double initial_bpm, const std::vector<TempoEvent>& automation);
  // The set's tempo map: its automation when it changes the tempo, else its
  // tempo; `bpm`, when given, replaces both. nullopt when the set has no
  // readable tempo and none is given.
  static std::optional<TempoMap> of(const TempoSettings& settings, std::optional<double> bpm = std::nullopt);

  bool constant() const { return steps_.size() == 1; }
  double initial_bpm() const { return first_bpm_; }
  double seconds_at(double beats) const;
  double beats_at(double seconds) const;
  // The tempo in force from `beats` on.
  double bpm_at(double beats) const;
  // The tempo does not change from `b0` up to `b1`.
  bool constant_between(double b0, double b1) const;
  // Frames at `fps` from beat 0 to `beats`, halves to even; exact for one
  // tempo throughout (beats_to_frames). Errors as beats_to_frames.
  std::int64_t frames_at(double beats, std::int64_t fps) const;

 private:
  struct Step {
    double beats = 0.0;
    double seconds = 0.0;
    double seconds_per_beat = 0.5;
    double bpm = 120.0;
  };
  std::size_t step_at(double beats) const;
  void add_step(double beats, double bpm);
  std::vector<Step> steps_;
  double first_bpm_ = 120.0;
};

// ---------------------------------------------------------------------------
// Where the timeline a set was imported from started. The import writes it as
// one line of the main track's info text (its `Name/Annotation`, which Live
// shows and saves again with the set), readable for a person:
// "Timeline start 05:00:00;00, 29.97 fps drop frame". The exports start their
// timecode there.

// The line for `origin`.
VELMORA_LIVE_SET_EXPORT std::string origin_text(const TimelineOrigin& origin);

// The origin a line names ("Timeline start ", a label, ", ", a rate as
// fps_text writes it, " fps", optionally " drop frame"; blanks around it
// and a closing full stop are ignored); nullopt for any other text.
VELMORA_LIVE_SET_EXPORT std::optional<TimelineOrigin> parse_origin_text(std::string_view line);

// What the main track's info text says: the origin of its first line that
// reads as one, and else the first line that begins "Timeline start" but
// does not read (the user changed it). Both empty for a set without one.
struct VELMORA_LIVE_SET_EXPORT SetOrigin {
  std::optional<TimelineOrigin> origin;
  std::optional<std::string> unreadable;
};
VELMORA_LIVE_SET_EXPORT SetOrigin read_set_origin(pugi::xml_node root);

// Writes `origin` into the main track's info text: in place of a line that
// begins "Timeline start", else as its first line. False, and nothing
// changed, when the set has no main track with an info text.
VELMORA_LIVE_SET_EXPORT bool write_set_origin(pugi::xml_node root, const TimelineOrigin& origin);

// ---------------------------------------------------------------------------
// Track and clip accessors. Lenient readers: a missing element or an
// unreadable number gives the neutral result, never an error.

// (audio-track index, AudioTrack) for every AudioTrack child of the first
// `Tracks` element, in order; other track kinds do not advance the index.
VELMORA_LIVE_SET_EXPORT std::vector<std::pair<int, pugi::xml_node>> iter_audio_tracks(pugi::xml_node root);

// The `Events` element holding the track's arrangement clips, or empty.
VELMORA_LIVE_SET_EXPORT pugi::xml_node track_events(pugi::xml_node track);

// The AudioClip children of track_events(track), in document order.
VELMORA_LIVE_SET_EXPORT std::vector<pugi::xml_node> iter_audio_clips(pugi::xml_node track);

// `Name/EffectiveName` when not empty, else (Live 8, which keeps no
// effective name) `Name/UserName` when not empty, else `fallback`.
VELMORA_LIVE_SET_EXPORT std::string track_name(pugi::xml_node track, std::string fallback);

// The clip's `Name` value, "" when missing.
VELMORA_LIVE_SET_EXPORT std::string clip_name(pugi::xml_node clip);

// What a clip's sample reference says of where its media file is, as every
// Live version records it: Live 11 and later keep an absolute `Path` and a
// `RelativePath` text; Live 8 to 10 keep the relative path as folders, the
// file `Name`, and the absolute location as `Data` (a Mac alias record or a
// Windows UTF-16 path) and as `SearchHint/PathHint` folders.
enum class RelativeBase {
  none,            // no relative path, or one below a library of the saving machine
  set_folder,      // below the folder that holds the set
  project_folder,  // below the project folder (the one with "Ableton Project Info")
};
struct VELMORA_LIVE_SET_EXPORT FileReference {
  std::optional<std::string> absolute;  // as recorded, "/" separators ("C:/Users/a.wav" from Windows)
  std::optional<std::string> relative;  // "../Samples/a.wav", "/" separators, ".." for each folder up
  RelativeBase relative_to = RelativeBase::none;
  std::string name;  // the file name, "" when unknown
  friend bool operator==(const FileReference&, const FileReference&) = default;
};

// The reference of a `FileRef` element (of the first ".//SampleRef/FileRef"
// below a clip). Lenient: what is missing or unreadable stays empty.
VELMORA_LIVE_SET_EXPORT FileReference read_file_reference(pugi::xml_node file_ref);
VELMORA_LIVE_SET_EXPORT FileReference clip_file_reference(pugi::xml_node clip);

// Finds the media files of one set on this machine, as Live does when a
// project has moved: the absolute path when a file is there, else the file
// at the relative path from the set's (or its project's) folder. Each
// reference is looked up once.
class VELMORA_LIVE_SET_EXPORT MediaLocator {
 public:
  // `set_path` is the set's file; without it relative paths are not tried.
  explicit MediaLocator(std::optional<std::filesystem::path> set_path);

  // The path to reference for the file: the one found here, else the
  // absolute path as recorded, else the relative path from the set's folder;
  // nullopt when the reference names no file.
  std::optional<std::string> locate(const FileReference& ref);

 private:
  const std::filesystem::path& project_folder();
  std::optional<std::filesystem::path> set_folder_;
  std::optional<std::filesystem::path> project_folder_;
  std::unordered_map<std::string, std::optional<std::string>> found_;
};

// The media length in sample frames that the set records, 0 when unknown.
VELMORA_LIVE_SET_EXPORT std::int64_t clip_file_duration(pugi::xml_node clip);

// The media sample rate that the set records, `def` when unknown.
VELMORA_LIVE_SET_EXPORT std::int64_t clip_file_sample_rate(pugi::xml_node clip, std::int64_t def = 48000);

// The linear clip gain (`SampleVolume`), at least 0.0; 1.0 when unknown.
VELMORA_LIVE_SET_EXPORT double clip_gain(pugi::xml_node clip);

// Frames at `fps` that last as long as `beats` beats at `bpm`, computed
// exactly and rounded half to even. Throws Error for a non-finite input, a
// tempo that is not positive or a result beyond 64 bits.
VELMORA_LIVE_SET_EXPORT std::int64_t beats_to_frames(double beats, double bpm, std::int64_t fps);

// Writes the conversion's report beside its result, as "<stem> Report.txt"
// in out_dir (a free name when that exists): a short header naming the mode,
// source and output, then the report lines in order. Returns the written
// path, or nullopt after a "WARNING: " line when the file could not be
// written (a conversion is never lost over its report).
VELMORA_LIVE_SET_EXPORT std::optional<std::filesystem::path> save_report(const std::filesystem::path& out_dir, const std::string& stem,
                                                 std::string_view mode, const std::string& source,
                                                 const std::string& output,
                                                 const std::vector<std::string>& report_lines);

// ---------------------------------------------------------------------------
// Clip timing: warp markers, neutral warping and fades. Lenient readers: a
// missing or unreadable value gives the neutral result, and the tree is
// never changed.

// A warp marker pins a position of the media (seconds) to a position in the
// clip's own time (beats).
struct VELMORA_LIVE_SET_EXPORT WarpMarker {
  double seconds = 0.0;
  double beats = 0.0;
  friend bool operator==(const WarpMarker&, const WarpMarker&) = default;
};

// The children of the clip's `WarpMarkers` whose `SecTime` and `BeatTime`
// both read as finite numbers, ascending by seconds, then beats.
VELMORA_LIVE_SET_EXPORT std::vector<WarpMarker> warp_markers(pugi::xml_node clip);

// The clip's first warp marker when every stretch between consecutive
// markers plays the media at normal speed at `bpm` (each within `tol`
// relative to bpm / 60 beats per second, the bound itself included); nullopt
// for fewer than two markers, two markers at one media position, a stretch
// at another speed, or a tempo that is not a positive finite number.
VELMORA_LIVE_SET_EXPORT std::optional<WarpMarker> neutral_warp_anchor(pugi::xml_node clip, double bpm, double tol = 1e-4);

// The same for markers already read with warp_markers.
VELMORA_LIVE_SET_EXPORT std::optional<WarpMarker> neutral_warp_anchor(const std::vector<WarpMarker>& markers, double bpm, double tol = 1e-4);

struct VELMORA_LIVE_SET_EXPORT ClipFades {
  double fade_in_sec = 0.0;
  double fade_out_sec = 0.0;
  bool fade_nonlinear = false;  // a curve setting is non-zero while a fade is on
};

// The clip's fade lengths in seconds (never negative, always finite) and
// whether they are curved. Fade lengths are beats in a warped clip: they are
// converted at `bpm`, which must then be non-zero and finite (Error).
VELMORA_LIVE_SET_EXPORT ClipFades clip_fades(pugi::xml_node clip, double bpm, bool warped);

// ---------------------------------------------------------------------------
// Session clip view: the arrangement audio clips of every audio track as the
// export side reads them.

// One arrangement audio clip. The first eight fields have no default and must
// be given; `off` and `dur` are frames at the rate the view was read with.
struct VELMORA_LIVE_SET_EXPORT AlsClip {
  std::int64_t off;                 // timeline start
  std::int64_t dur;                 // length, at least 1
  std::optional<std::string> path;  // media file, nullopt when the clip names none
  std::string name;
  pugi::xml_node el;                // the AudioClip element in the caller's tree
  double src_off_sec;               // media position heard at `off`, never negative
  bool warped;
  bool stretched;                   // warped, and the media does not play at normal speed
  bool disabled = false;
  bool looped = false;              // runs on past one pass of its loop region
  double gain = 1.0;                // linear
  std::vector<ClipKeyframe> gain_points = {};
  double fade_in_sec = 0.0;
  double fade_out_sec = 0.0;
  bool fade_nonlinear = false;
  std::int64_t file_sr = 48000;     // media sample rate as the set records it
  std::int64_t file_dur = 0;        // media length in sample frames, 0 when unknown
  double xfade_pre_sec = 0.0;       // media before `src_off_sec` that a crossfade-in plays
};

// An audio track with its clips in ascending `off` (equal ones in document
// order). Also read positionally: auto [name, track, clips] = item.
struct VELMORA_LIVE_SET_EXPORT SessionTrack {
  std::string name;
  pugi::xml_node track;  // the AudioTrack element in the caller's tree
  std::vector<AlsClip> clips;
};

// One item per audio track that holds a timed arrangement audio clip, in
// document order (with `include_empty` also one per track without any).
// Positions convert at `bpm` into frames at `fps`. A clip start or end that
// is not a finite number, or a clip too long for 64-bit frames, throws
// FatalInputError naming the clip; the tempo errors of beats_to_frames pass
// through. Reads the tree only.
VELMORA_LIVE_SET_EXPORT std::vector<SessionTrack> collect_session_clips(pugi::xml_node root, double bpm, std::int64_t fps,
                                                bool include_empty = false);

// The same through the set's tempo map, with each clip's `path` the file its
// reference names on this machine (MediaLocator: the absolute path, else the
// file at the relative path from the set, else the path as recorded).
// Positions, fades and loop lengths follow the map; a warped clip whose
// stretch of the map is not at one tempo is `stretched`, and any warped
// clip's `src_off_sec` is the media position its warp markers pin to the
// beat it starts at (interpolated between markers, beyond them at the
// nearest stretch's speed).
VELMORA_LIVE_SET_EXPORT std::vector<SessionTrack> collect_session_clips(pugi::xml_node root, const TempoMap& tempo, std::int64_t fps,
                                                bool include_empty, MediaLocator& media);

// ---------------------------------------------------------------------------
// Arrangement order repairs. Live expects a track's arrangement clips in
// ascending time with the ids 0, 1, 2 ... in that order.

// Puts the AudioClip children of an arrangement Events element in ascending
// time (their `Time`, else their `CurrentStart`; unreadable or non-finite
// times count as 0), stable. Each clip moves with the whitespace that follows
// it; other children stay ahead of the clips. An ordered list is not touched.
VELMORA_LIVE_SET_EXPORT void sort_events_chronologically(pugi::xml_node events_el);

// Sets the `Id` of the AudioClip children of an Events element to 0, 1, 2 ...
// in document order.
VELMORA_LIVE_SET_EXPORT void renumber_clip_ids(pugi::xml_node events_el);

}  // namespace velmora
