// Not part of the desktop's page interface: the parts of the conversion
// driver, the input analysis and the page that the library's sources share
// with each other and with its tests and benchmarks.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_api.hpp"
#include "velmora/core/core.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {
struct ImportedTimeline;
}

namespace velmora::desktop {

// The file manager that reveal() starts: an argument vector ending with the
// path, or empty where the desktop's file manager is asked over the session
// bus instead (freedesktop systems).
std::vector<std::string> reveal_command(const std::string& path);

// What this platform calls showing a file in its folder; the page uses it.
// (The keys of Live's Consolidate command are set_export's CONSOLIDATE_KEYS.)
#if defined(__APPLE__)
inline constexpr std::string_view REVEAL_LABEL = "Show in Finder";
#elif defined(_WIN32)
inline constexpr std::string_view REVEAL_LABEL = "Show in Explorer";
#else
inline constexpr std::string_view REVEAL_LABEL = "Show in folder";
#endif

// ---------------------------------------------------------------------------
// Parts of the driver.

// Captures a conversion's printed text: complete non-blank lines are kept
// exactly as printed and pushed, trimmed, to the page's appBusy.
class UiLog {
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

// Replaces every `from` in `text` by `to`.
void replace_all(std::string& text, std::string_view from, const std::string& to);

// `text` as a JSON string literal in ASCII (\u escapes; bytes that are not
// UTF-8 become U+FFFD).
std::string js_string(std::string_view text);

// `path` when nothing exists there, else the first free name with " 2",
// " 3" ... before the last dot of its last component (or at its end).
fs::path unique_path(const fs::path& path);

// What the results of an input are named after and where they go: its name
// without the extension and its folder. The document inside an FCPXML
// bundle ("Cut.fcpxmld/Info.fcpxml") stands for the bundle, "Cut" beside
// it; a path with a trailing separator names the folder before it.
struct InputPlace {
  std::string name;  // the input's own file name ("Info.fcpxml", "Cut.fcpxmld")
  std::string stem;
  fs::path folder;   // absolute
};
InputPlace input_place(const fs::path& input);

// The report lines for display, {t, w} each.
Json report_lines(const std::string& log);

// The report lines as the page shows them: one item per line that is not
// indented, {kind: "warning", "note" or "info", text, more: the indented
// lines after it that list its particulars}; an item said twice is listed
// once.
Json report_items(const Json& lines);

// The sentence the page shows for an error: a fixed sentence for input that
// is not an AAF file, a Live Set that is not gzip data or not XML, and a
// file that ends early, told by the error's type; else the error's own.
std::string friendly_error(const Error& error);

// The analysis helpers.
std::size_t media_offline_count(const fs::path& near_dir, const std::vector<std::string>& paths);
// The summary line, each warning, and (for a Live Set) whether it was built
// by an import and never saved in Live. A Live Set is read for what the
// summary and the warnings name, nothing more; a timeline is summed up from
// what the import's reader read of it.
struct InputSummary {
  std::string meta;
  std::vector<std::string> warnings;
  bool passthrough = false;
};
InputSummary analyze_als(const fs::path& path);
InputSummary analyze_timeline(const fs::path& path, const ImportedTimeline& timeline);

// ---------------------------------------------------------------------------
// The page.

// One switch of the "What transfers" panel, in the panel's order.
struct FeatureRow {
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
struct FeatureHint {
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
std::string icon(std::string_view key);
std::string feature_cells_html();
std::string fps_options_html();
std::string timesig_options_html();

}  // namespace velmora::desktop
