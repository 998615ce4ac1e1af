// The desktop program's page interface: the one object the window's page
// calls. Each operation takes plain values and returns a plain JSON record
// for the page's script. The conversion driver (convert, cancel) runs one
// conversion at a time with everything it prints captured line by line and
// pushed to the page; the input analysis summarises a chosen file.
//
// Threads: the window serves page calls on worker threads, concurrently, so
// that cancel() is answered while convert() runs. convert() refuses to start
// a second conversion while one runs; every other operation may run at any
// time.
#pragma once

#include "velmora_desktop_api_export.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/essences/essences.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora::desktop {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// What the page interface needs of its window; the real one is a web view,
// tests use their own.
class VELMORA_DESKTOP_API_EXPORT PageWindow {
 public:
  virtual ~PageWindow() = default;
  // Runs `script` in the page; callable from any thread. Throws on failure.
  virtual void eval(const std::string& script) = 0;
  // The open dialog for one file, filtered by a description and patterns
  // ("*.aaf"), matched in any letter case; an empty filter shows every file.
  // A folder whose name matches one of `bundles` ("*.fcpxmld") is chosen as
  // a file, never entered. It shows `folder` first (empty: the dialog's own
  // choice). Returns the chosen paths, empty when cancelled. Throws Error
  // when the dialog cannot be opened.
  virtual std::vector<std::string> open_file(const std::string& description, const std::vector<std::string>& patterns,
                                             const std::vector<std::string>& bundles, const std::string& folder) = 0;
  // The save dialog proposing `suggested` as the name (empty: none) in
  // `folder` (empty: the dialog's own choice), asking before it replaces a
  // file. Returns the path, or "" when cancelled; throws Error when the
  // dialog cannot be opened.
  virtual std::string save_file(const std::string& suggested, const std::string& folder) = 0;
};

// The converters a conversion runs; tests replace them.
struct VELMORA_DESKTOP_API_EXPORT Converters {
  // create_new_session with the desktop's arguments.
  std::function<void(const fs::path& in, const fs::path& out_als, double bpm, const Features& features,
                     const std::optional<std::string>& time_sig, bool collect_media, CancelToken* token)>
      import;
  // set_export with the set's own tempo.
  std::function<void(const fs::path& in, const fs::path& out, const Features& features, const std::string& fps,
                     bool collect_media)>
      export_aaf;
  // The XML export; `format` is "premiere-xml" or "fcpxml".
  std::function<void(const fs::path& in, const fs::path& out, const std::string& format, const Features& features,
                     const std::string& fps, bool collect_media)>
      export_xml;
};

// The product's converters: create_new_session, set_export and
// set_export_to_xml.
VELMORA_DESKTOP_API_EXPORT Converters product_converters();

// The file manager that reveal() starts: an argument vector ending with the
// path, or empty where the desktop's file manager is asked over the session
// bus instead (freedesktop systems).
VELMORA_DESKTOP_API_EXPORT std::vector<std::string> reveal_command(const std::string& path);

// What this platform calls showing a file in its folder, and the keys of
// Live's Consolidate command there; the page and the input's warnings use
// them.
#if defined(__APPLE__)
inline constexpr std::string_view REVEAL_LABEL = "Show in Finder";
inline constexpr std::string_view CONSOLIDATE_KEYS = "Cmd+J";
#elif defined(_WIN32)
inline constexpr std::string_view REVEAL_LABEL = "Show in Explorer";
inline constexpr std::string_view CONSOLIDATE_KEYS = "Ctrl+J";
#else
inline constexpr std::string_view REVEAL_LABEL = "Show in folder";
inline constexpr std::string_view CONSOLIDATE_KEYS = "Ctrl+J";
#endif

class VELMORA_DESKTOP_API_EXPORT PageApi {
 public:
  explicit PageApi(Converters converters = product_converters());
  PageApi(const PageApi&) = delete;
  PageApi& operator=(const PageApi&) = delete;

  // The window to push lines to and open dialogs on; none until it exists.
  void set_window(PageWindow* window) { window_.store(window); }

  // --- Conversions
  // Runs one conversion (options as the page sends them) and returns its
  // result record: {ok, mode, title, subtitle, lines, items, passthrough,
  // out_path, report_path}, {ok: false, error} or {ok: false, cancelled:
  // true}. While
  // it runs, each captured line is pushed to the page's appBusy and each
  // change of its stage to appProgress({stage, item, index, count}).
  Json convert(const Json& opts);
  // Asks the running conversion to stop and returns {ok: true} once it has
  // ended, or at the latest when its media converter, given a moment to end
  // by itself, has been killed. Nothing running: returns at once.
  Json cancel();
  // True while convert() runs.
  bool converting() const { return running_.load(); }
  // Cancels a running conversion and waits until it has ended (the window
  // closes only after this).
  void cancel_and_wait();

  // --- Files
  // The open dialog, showing the folder of the last input first. Returns the
  // chosen input unread, {ok, path, name, kind}, so that the page shows it
  // at once and reads it with analyze_path; a refusal {ok: false, error}; or
  // {ok: false, cancelled: true}.
  Json pick_input(const std::string& mode);
  // The input record {ok, path, name, meta, warn, warnings, passthrough,
  // kind} of an accepted input (which becomes the last input), or a refusal.
  Json analyze_path(const std::string& path, const std::string& mode);
  // The file the program was started with (`velmora-desktop FILE`), which
  // the page takes as its input once it stands.
  void set_opening_file(std::string path) { opening_file_ = std::move(path); }
  // The opening file as pick_input gives a chosen one (unread, or its
  // refusal), in the direction its name asks for (export for a Live Set,
  // import otherwise) with that direction as "mode"; {ok: false} without
  // "mode" when the program got no file.
  Json opening_input();
  // The save dialog proposing `suggested` in the folder of the input `near`.
  Json pick_output(const std::string& suggested, const std::string& near = {});
  // Shows the path in the desktop's file manager; {ok: true} in any case.
  Json reveal(const std::string& path);
  // Opens a report that a conversion of this object wrote with its default
  // application: {ok: true}, or {ok: false, error} for any other path.
  Json open_report(const std::string& path);

  // Serves a page call by name with its arguments (a JSON array); unknown
  // names and wrong arguments give {ok: false, error}.
  Json call(std::string_view method, const Json& args);

 private:
  Json run_convert(const Json& opts, CancelToken& token);

  Converters converters_;
  std::optional<std::string> opening_file_;  // set before the window exists
  std::atomic<PageWindow*> window_{nullptr};
  std::mutex files_mutex_;  // guards last_folder_ and reports_
  fs::path last_folder_;
  std::vector<fs::path> reports_;
  std::atomic<bool> running_{false};
  mutable std::mutex token_mutex_;
  std::shared_ptr<CancelToken> token_;
  std::mutex done_mutex_;
};

// ---------------------------------------------------------------------------
// Parts of the driver, for tests.

// Captures a conversion's printed text: complete non-blank lines are kept
// exactly as printed and pushed, trimmed, to the page's appBusy.
class VELMORA_DESKTOP_API_EXPORT UiLog {
 public:
  explicit UiLog(PageWindow* window) : window_(window) {}
  // Takes `s` (any piece of text); returns its length.
  std::size_t write(std::string_view s);
  // The kept lines, then unfinished text that is not blank, joined by "\n".
  std::string getvalue() const;
  // Pushes a change of the conversion's progress to the page's appProgress.
  void progress(const Progress& p);

 private:
  void push(const std::string& line);
  PageWindow* window_;
  std::string buf_;
  std::vector<std::string> lines_;
  std::string last_progress_;
};

// `text` as a JSON string literal in ASCII (\u escapes; bytes that are not
// UTF-8 become U+FFFD).
VELMORA_DESKTOP_API_EXPORT std::string js_string(std::string_view text);

// `path` when nothing exists there, else the first free name with " 2",
// " 3" ... before the last dot of its last component (or at its end).
VELMORA_DESKTOP_API_EXPORT fs::path unique_path(const fs::path& path);

// The first free output "stem.ext", "stem 2.ext" ... in `folder` whose
// report ("stem 2 Report.txt") is free too, so that a result and its report
// always share a name: a set's folder already holds the report of the
// import that made it.
VELMORA_DESKTOP_API_EXPORT fs::path unique_output(const fs::path& folder, const std::string& stem, const std::string& ext);

// What the results of an input are named after and where they go: its name
// without the extension and its folder. The document inside an FCPXML
// bundle ("Cut.fcpxmld/Info.fcpxml") stands for the bundle, "Cut" beside
// it; a path with a trailing separator names the folder before it.
struct VELMORA_DESKTOP_API_EXPORT InputPlace {
  std::string name;  // the input's own file name ("Info.fcpxml", "Cut.fcpxmld")
  std::string stem;
  fs::path folder;   // absolute
};
VELMORA_DESKTOP_API_EXPORT InputPlace input_place(const fs::path& input);

// The report lines for display, {t, w} each.
VELMORA_DESKTOP_API_EXPORT Json report_lines(const std::string& log);

// The report lines as the page shows them: one item per line that is not
// indented, {kind: "warning", "note" or "info", text, more: the indented
// lines after it that list its particulars}; an item said twice is listed
// once.
VELMORA_DESKTOP_API_EXPORT Json report_items(const Json& lines);

// The sentence the page shows for an error: a fixed sentence for input that
// is not an AAF file, a Live Set that is not gzip data or not XML, and a
// file that ends early, told by the error's type; else the error's own.
VELMORA_DESKTOP_API_EXPORT std::string friendly_error(const Error& error);

// The analysis helpers.
VELMORA_DESKTOP_API_EXPORT std::size_t media_offline_count(const fs::path& near_dir, const std::vector<std::string>& paths);
// The summary line, each warning, and (for a Live Set) whether it was built
// by an import and never saved in Live. A Live Set is read for what the
// summary and the warnings name, nothing more.
struct VELMORA_DESKTOP_API_EXPORT InputSummary {
  std::string meta;
  std::vector<std::string> warnings;
  bool passthrough = false;
};
VELMORA_DESKTOP_API_EXPORT InputSummary analyze_als(const fs::path& path);
VELMORA_DESKTOP_API_EXPORT InputSummary analyze_timeline(const fs::path& path);

// ---------------------------------------------------------------------------
// The page.

// One switch of the "What transfers" panel, in the panel's order.
struct VELMORA_DESKTOP_API_EXPORT FeatureRow {
  std::string_view key;
  std::string_view label;
  std::string_view icon;
  bool default_on = true;
  bool export_only = false;
  bool import_only = false;
};
inline constexpr std::array<FeatureRow, 9> FEATURE_ROWS = {{
    {"video", "Video track", "film", true, false, false},
    {"markers", "Markers", "pin", true, false, false},
    {"clip_gain", "Clip gain", "adjust", true, false, false},
    {"fades", "Fades & crossfades", "wave", true, false, false},
    {"volume_automation", "Volume automation", "chart", true, false, false},
    {"pan", "Pan", "pan", true, false, false},
    {"colors", "Colors", "palette", true, false, false},
    {"muted", "Muted tracks & clips", "mute", false, true, false},
    {"extract_video_audio", "Extract video audio", "swap", false, false, true},
}};

// A hint under a switch's label and the tooltip of its whole row.
struct VELMORA_DESKTOP_API_EXPORT FeatureHint {
  std::string_view key;
  std::string_view hint;
  std::string_view tooltip;
};
inline constexpr std::array<FeatureHint, 1> FEATURE_HINTS = {{
    {"extract_video_audio", "only if a clip's audio is inside a video file",
     "Rarely needed \u2014 most footage delivers audio and video separately. Turn on only when a clip takes its sound "
     "directly from a video file (.mov/.mp4): the audio is decoded to a video-free WAV so Live shows one clean "
     "continuous picture instead of the movie's frames cutting at every audio edit. Needs ffmpeg (bundled); leave off "
     "otherwise."},
}};

// The frame rates the page offers: "as imported", then the keys of the
// AAF export (the frame-rate table's rows it takes), then "none". "as
// imported" hands the export no rate: a set imported from an editor then
// starts at that timeline's timecode and rate, any other set at 24 fps.
inline constexpr std::string_view FPS_DEFAULT = "";

inline constexpr std::array<std::string_view, 7> TIME_SIG_OPTIONS = {"4/4", "3/4", "6/8", "2/4", "5/4", "7/8", "12/8"};

// An icon's drawing ("pin", "alert" ...), empty for an unknown key.
VELMORA_DESKTOP_API_EXPORT std::string icon(std::string_view key);
VELMORA_DESKTOP_API_EXPORT std::string feature_cells_html();
VELMORA_DESKTOP_API_EXPORT std::string fps_options_html();
VELMORA_DESKTOP_API_EXPORT std::string timesig_options_html();
// The complete page: the template with every placeholder filled.
VELMORA_DESKTOP_API_EXPORT std::string page_html();

}  // namespace velmora::desktop
