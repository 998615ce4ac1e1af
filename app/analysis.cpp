// The page's file operations: the open and save dialogs, the analysis of a
// chosen input, and showing a result in the file manager.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "app/page_api.hpp"
#include "app/page_internal.hpp"
#include "platform/process/process.hpp"
#if !defined(__APPLE__) && !defined(_WIN32)
#include "platform/shell/shell.hpp"
#endif
#include "velmora/core/core.hpp"
#include "velmora/live_session/live_session.hpp"
#include "velmora/markers/markers.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora::desktop {

namespace {


bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

namespace {

// Whether media files are offline: neither at their path nor, by name in any
// letter case, beside the input or in a folder beside it. Each file is
// looked for once.
class OfflineFiles {
 public:
  explicit OfflineFiles(const fs::path& near_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(near_dir, ec), end; !ec && it != end; it.increment(ec)) {
      names_.insert(ascii_lower(it->path().filename().string()));
      std::error_code sub_ec;
      if (!it->is_directory(sub_ec)) continue;
      for (fs::directory_iterator sub(it->path(), sub_ec), send; !sub_ec && sub != send; sub.increment(sub_ec)) {
        names_.insert(ascii_lower(sub->path().filename().string()));
      }
    }
  }

  // False for no path.
  bool offline(const std::string& path) {
    if (path.empty()) return false;
    const auto [it, fresh] = offline_.try_emplace(path, false);
    if (fresh) it->second = !exists_here(path) && !names_.contains(ascii_lower(fs::path(path).filename().string()));
    return it->second;
  }

 private:
  std::set<std::string> names_;
  std::unordered_map<std::string, bool> offline_;
};

}  // namespace

std::size_t media_offline_count(const fs::path& near_dir, const std::vector<std::string>& paths) {
  OfflineFiles files(near_dir);
  // Many clips play one file.
  return static_cast<std::size_t>(
      std::count_if(paths.begin(), paths.end(), [&](const std::string& p) { return files.offline(p); }));
}

namespace {

bool named(pugi::xml_node n, const char* name) {
  const char* own = n.name();
  return own[0] == name[0] && std::strcmp(own, name) == 0;
}

// What the summary and its warnings read of one audio clip, found in one
// walk through it: a large set has a hundred thousand clips.
struct ClipWalk {
  bool placed = false;  // timed in the arrangement
  bool warped = false;
  std::vector<WarpMarker> markers;  // of a placed warped clip
  pugi::xml_node file_ref;  // of a placed clip: where its file reference is read (clip_file_reference)
  bool sample_ref = false;  // the clip holds a sample reference
  bool placeholders_only = false;  // and all of them still carry the import's placeholders (is_unopened_import)
};

ClipWalk walk_clip(pugi::xml_node clip) {
  pugi::xml_node start, end, warped;
  pugi::xml_node file_ref;
  bool sample_ref = false;
  bool placeholders_only = true;
  // Every element below the clip in document order; a sample reference in
  // another is checked with it.
  pugi::xml_node n = clip.first_child();
  int depth = 1;
  int checked_below = 0;  // the depth of the sample reference being walked through, 0 for none
  while (n) {
    if (n.type() == pugi::node_element) {
      const char* name = n.name();
      if (depth == 1) {
        if (!start && named(n, "CurrentStart")) start = n;
        if (!end && named(n, "CurrentEnd")) end = n;
        if (!warped && named(n, "IsWarped")) warped = n;
      }
      if (name[0] == 'S' && std::strcmp(name, "SampleRef") == 0) {
        sample_ref = true;
        if (checked_below == 0) {
          checked_below = depth;
          placeholders_only = placeholders_only && is_unopened_import(n);
        }
      } else if (!file_ref && name[0] == 'F' && std::strcmp(name, "FileRef") == 0 && named(n.parent(), "SampleRef")) {
        file_ref = n;
      }
      if (pugi::xml_node c = n.first_child()) {
        n = c;
        ++depth;
        continue;
      }
    }
    while (!n.next_sibling()) {
      n = n.parent();
      if (--depth == 0) break;
      if (depth == checked_below) checked_below = 0;
    }
    if (depth == 0) break;
    if (depth == checked_below) checked_below = 0;
    n = n.next_sibling();
  }
  ClipWalk w;
  w.sample_ref = sample_ref;
  w.placeholders_only = sample_ref && placeholders_only;
  w.placed = start.attribute("Value") && end.attribute("Value");
  if (!w.placed) return w;
  w.warped = std::string_view(warped.attribute("Value").value()) == "true";
  if (w.warped) w.markers = warp_markers(clip);
  w.file_ref = file_ref;
  return w;
}

// What the summary keeps of one audio clip.
struct ClipSeen {
  bool placed = false;
  bool warped = false;
  std::vector<WarpMarker> markers;
  std::uint32_t file = 0;  // of a placed clip: its file reference in the set's FileReferences
};

// The file references of a set's clips, each read and kept once: a large
// arrangement plays a few files from many clips. A reference is known by
// its FileRef element's content, from which alone it is read.
class FileReferences {
 public:
  FileReferences() { refs_.emplace_back(); }  // of clips without one

  // The content of `file_ref` (or none) as the key of its reference.
  static void key_of(pugi::xml_node file_ref, std::string& key) {
    key.clear();
    if (!file_ref) return;
    const auto put = [&](const char* text) {
      const std::size_t size = std::strlen(text);
      key.append(reinterpret_cast<const char*>(&size), sizeof size);
      key.append(text, size);
    };
    // Each node with its attributes, then its children between marks.
    pugi::xml_node n = file_ref;
    for (;;) {
      key += static_cast<char>('0' + n.type());
      put(n.name());
      put(n.value());
      for (const pugi::xml_attribute a : n.attributes()) {
        key += 'a';
        put(a.name());
        put(a.value());
      }
      if (pugi::xml_node c = n.first_child()) {
        key += '(';
        n = c;
        continue;
      }
      while (n != file_ref && !n.next_sibling()) {
        key += ')';
        n = n.parent();
      }
      if (n == file_ref) return;
      n = n.next_sibling();
    }
  }

  // The index of the reference with this key, read from `file_ref` when it
  // is new.
  std::uint32_t index_of(const std::string& key, pugi::xml_node file_ref) {
    if (key.empty()) return 0;
    const auto known = index_.find(key);
    if (known != index_.end()) return known->second;
    const auto index = static_cast<std::uint32_t>(refs_.size());
    refs_.push_back(read_file_reference(file_ref));
    index_.emplace(key, index);
    return index;
  }

  const FileReference& operator[](std::uint32_t index) const { return refs_[index]; }
  std::size_t size() const { return refs_.size(); }

 private:
  std::map<std::string, std::uint32_t, std::less<>> index_;
  std::vector<FileReference> refs_;
};

// The summary of a set whose tree is `root`, with `clip_seen` giving what
// was read of each of its clips and `files` their file references.
InputSummary summarize_als(const fs::path& path, pugi::xml_node root,
                           const std::function<ClipSeen(pugi::xml_node)>& clip_seen, const FileReferences& files,
                           bool unopened_import) {
  double tempo = read_tempo(root).value_or(120.0);
  if (tempo == 0.0) tempo = 120.0;
  // Every audio track of the set, as the AAF export delivers them (empty
  // ones too); the clips the exports take: those placed in the arrangement.
  // Clip paths as the exports find them: the file a moved set has beside
  // it.
  MediaLocator media(path);
  std::int64_t tracks = 0;
  std::int64_t clips = 0;
  std::int64_t stretched = 0;
  // Each file reference is located once, and counted for each clip of it
  // (references may still be added as the clips are seen).
  std::vector<std::optional<std::string>> located;
  std::vector<bool> looked;
  std::vector<std::int64_t> clips_of;
  for (const auto& [index, track] : iter_audio_tracks(root)) {
    std::int64_t placed = 0;
    for (const pugi::xml_node clip : iter_audio_clips(track)) {
      const ClipSeen c = clip_seen(clip);
      if (!c.placed) continue;
      ++placed;
      if (c.warped && !neutral_warp_anchor(c.markers, tempo)) ++stretched;
      if (c.file >= looked.size()) {
        located.resize(files.size());
        looked.resize(files.size());
        clips_of.resize(files.size());
      }
      if (!looked[c.file]) {
        located[c.file] = media.locate(files[c.file]);
        looked[c.file] = true;
      }
      if (located[c.file] && !located[c.file]->empty()) ++clips_of[c.file];
    }
    ++tracks;
    clips += placed;
  }
  std::vector<std::string> parts = {count_text(tracks, "track"), count_text(clips, "clip"), fmt_g(tempo) + " BPM"};
  const auto locators = read_als_locators(root);
  if (!locators.empty()) parts.push_back(count_text(static_cast<std::int64_t>(locators.size()), "marker"));

  InputSummary summary;
  summary.meta = join(parts, " \u00b7 ");
  if (stretched > 0) {
    summary.warnings.push_back(count_text(stretched, "clip") +
                               " are time-stretched (warped) in Live \u2014 no export format carries warping. "
                               "Consolidate these in Live first (select them, press " +
                               std::string(CONSOLIDATE_KEYS) +
                               "), otherwise they play at their original speed in the editor.");
  }
  OfflineFiles media_files(fs::absolute(path).parent_path());
  std::int64_t offline = 0;
  for (std::size_t i = 0; i < clips_of.size(); ++i) {
    if (clips_of[i] > 0 && media_files.offline(*located[i])) offline += clips_of[i];
  }
  if (offline > 0) {
    summary.warnings.push_back(count_text(offline, "clip") +
                               " reference audio that is not at its saved location \u2014 the export (and Collect "
                               "media) can only include files it can find. Fix the file paths in Live first.");
  }
  summary.passthrough = unopened_import && !dev_passthrough();
  return summary;
}

}  // namespace

InputSummary analyze_als(const fs::path& path) {
  // The set streams past once and only its outline is kept as a tree: of
  // each audio clip only what the summary names is kept, so that a set of a
  // hundred thousand clips is summed up in about the time it takes to unpack.
  struct Seen {
    std::uint32_t file = 0;
    bool placed = false;
    bool warped = false;
    bool sample_ref = false;
    bool placeholders_only = false;
  };
  std::deque<Seen> seen;  // grows without moving what it holds
  std::unordered_map<std::size_t, std::vector<WarpMarker>> markers;  // of placed warped clips, by index
  FileReferences files;
  std::mutex seen_mutex;  // the clips are read on several threads
  pugi::xml_document doc;
  try {
    doc = load_als_outline(
        path,
        [&](std::size_t index, pugi::xml_node clip) {
          ClipWalk w = walk_clip(clip);
          thread_local std::string key;
          FileReferences::key_of(w.file_ref, key);
          const std::lock_guard lock(seen_mutex);
          if (seen.size() <= index) seen.resize(index + 1);
          seen[index] = {files.index_of(key, w.file_ref), w.placed, w.warped, w.sample_ref, w.placeholders_only};
          if (!w.markers.empty()) markers.emplace(index, std::move(w.markers));
        },
        ClipStandIn::bare);
  } catch (const LiveSetXmlError&) {
    // A set whose clips the outline cannot take apart one by one is read
    // whole, which also words what is wrong with a set that is not XML.
    const pugi::xml_document whole = load_als(path, nullptr, AlsTree::for_reading);
    const pugi::xml_node root = whole.document_element();
    FileReferences whole_files;
    std::string key;
    const auto see = [&](pugi::xml_node clip) {
      ClipWalk w = walk_clip(clip);
      FileReferences::key_of(w.file_ref, key);
      return ClipSeen{w.placed, w.warped, std::move(w.markers), whole_files.index_of(key, w.file_ref)};
    };
    return summarize_als(path, root, see, whole_files, is_unopened_import(root));
  }
  const pugi::xml_node root = doc.document_element();
  // The clips stand in the outline in the order they were read.
  std::vector<std::pair<const void*, std::size_t>> index_of;
  index_of.reserve(seen.size());
  for_each_element(root, [&](pugi::xml_node n) {
    if (named(n, "AudioClip")) index_of.emplace_back(n.internal_object(), index_of.size());
  });
  const auto by_node = [](const std::pair<const void*, std::size_t>& a, const std::pair<const void*, std::size_t>& b) {
    return std::less<const void*>()(a.first, b.first);
  };
  std::sort(index_of.begin(), index_of.end(), by_node);
  // Built by the import and never saved by Live: every sample reference,
  // in the clips and outside them, still carries the import's placeholders.
  bool refs = find_path(root, ".//SampleRef");
  bool placeholders_only = !refs || is_unopened_import(root);
  for (const Seen& c : seen) {
    if (!c.sample_ref) continue;
    refs = true;
    placeholders_only = placeholders_only && c.placeholders_only;
  }
  return summarize_als(
      path, root,
      [&](pugi::xml_node clip) {
        const void* const key = clip.internal_object();
        const auto at = std::lower_bound(index_of.begin(), index_of.end(), std::make_pair(key, std::size_t{0}), by_node);
        if (at == index_of.end() || at->first != key || at->second >= seen.size()) return ClipSeen{};
        const Seen& c = seen[at->second];
        ClipSeen clip_seen{c.placed, c.warped, {}, c.file};
        if (const auto kept = markers.find(at->second); kept != markers.end()) clip_seen.markers = std::move(kept->second);
        return clip_seen;
      },
      files, refs && placeholders_only);
}

InputSummary analyze_timeline(const fs::path& path, const ImportedTimeline& timeline) {
  std::int64_t tracks = 0;
  std::int64_t clips = 0;
  std::int64_t mxf = 0;
  std::vector<std::string> paths;
  for (const auto& t : timeline.tracks) {
    // The window's import leaves the tracks a timeline switches off out.
    if (t.muted) continue;
    ++tracks;
    for (const auto& c : t.clips) {
      ++clips;
      if (c.path && !c.path->empty()) {
        paths.push_back(*c.path);
        if (ascii_lower(*c.path).ends_with(".mxf")) ++mxf;
      }
    }
  }
  std::vector<std::string> parts = {readers::source_label(path),
                                    count_text(tracks, "track"), count_text(clips, "clip")};
  const auto markers = readers::read_markers(path);
  if (!markers.empty()) parts.push_back(count_text(static_cast<std::int64_t>(markers.size()), "marker"));
  std::size_t essences = 0;
  if (readers::kind(path) == "aaf") essences = count_embedded_essences(path);
  parts.push_back(essences > 0 ? count_text(static_cast<std::int64_t>(essences), "embedded essence") : "linked media");
  if (mxf > 0) parts.push_back(count_text(mxf, "MXF audio clip") + " \u2014 auto-converts to WAV");

  InputSummary summary;
  summary.meta = join(parts, " \u00b7 ");
  if (essences == 0) {
    // Where the import looks for media by name: beside the input itself
    // (a bundle's own folder for the document inside it).
    fs::path input = fs::absolute(path);
    if (!input.has_filename()) input = input.parent_path();
    const auto offline = static_cast<std::int64_t>(media_offline_count(input.parent_path(), paths));
    if (offline > 0) {
      const std::string word = ascii_lower(path.string()).ends_with(".aaf") ? "AAF" : "timeline file";
      summary.warnings.push_back(
          count_text(offline, "clip") + " reference media that isn't at its saved path and wasn't found next to the " + word +
          " \u2014 those clips will be offline in Live, and Collect media has nothing to copy for them. Put the "
          "source files next to the " +
          word + " (same names) and reselect.");
    }
  }
  return summary;
}

namespace {

// The cheap checks of a chosen input: its ending for the direction, and that
// something is there. An error record, or nothing when it passes.
std::optional<Json> refusal(const std::string& path, const std::string& mode) {
  const std::string low = ascii_lower(input_place(path).name);
  if (mode == "import") {
    const bool known = std::any_of(readers::IMPORT_EXTS.begin(), readers::IMPORT_EXTS.end(),
                                   [&](std::string_view ext) { return low.ends_with(ext); });
    if (!known) return Json{{"ok", false}, {"error", "expected an .aaf, .xml, .fcpxml or .fcpxmld"}};
  } else if (!low.ends_with(".als")) {
    return Json{{"ok", false}, {"error", "expected a .als file"}};
  }
  if (!exists_here(path)) return Json{{"ok", false}, {"error", "file not found"}};
  return std::nullopt;
}

std::string kind_of(const std::string& path, const std::string& mode) {
  return mode == "import" ? readers::kind(path) : std::string("als");
}

// A step of the analysis that failed: what the row says of it, and whether
// the conversion's own reading refused the input (rather than a doubt: the
// file could not be read now, or a detail the summary names could not).
struct Failure {
  std::string reason;
  bool refused = false;
};

// The reason a reader gives, as the input row shows it. The row names the
// file already, so a sentence that begins with the input's path goes on
// without it: "<path>: No audio clips found in the FCPXML." gives "No audio
// clips found in the FCPXML.", "<path> is not a Live Set: ..." gives "This
// file is not a Live Set: ...", and a file inside a bundle is named from
// the bundle on ("Info.fcpxml: ..."). Further on, the input goes by its
// name.
std::string reason_in_row(const Error& e, const fs::path& input) {
  std::string reason = e.what();
  if (reason.empty()) return "could not read this file";
  const std::string shown = printable_path(input);
  if (shown.empty()) return reason;
  if (reason.starts_with(shown)) {
    const std::string rest = reason.substr(shown.size());
    if (rest.starts_with(": ")) {
      reason = rest.substr(2);
    } else if (rest.starts_with(" ")) {
      reason = "This file" + rest;
    } else if (rest.starts_with("/") || rest.starts_with("\\")) {
      reason = rest.substr(1);
    }
  }
  replace_all(reason, shown, input_place(input).name);
  return reason;
}

// Runs one step of the analysis behind the libraries' boundary. A step that
// reads the input as the conversion reads it (`verdict`) refuses the input
// with a damaged or unsupported input error; any other failure is a doubt.
std::optional<Failure> failure_of(const fs::path& input, bool verdict, const std::function<void()>& step) {
  try {
    at_boundary(step);
    return std::nullopt;
  } catch (const Error& e) {
    std::cerr << "Input analysis failed for " << printable_path(input) << ": " << e.what() << std::endl;
    return Failure{reason_in_row(e, input), verdict && dynamic_cast<const FatalInputError*>(&e) != nullptr};
  }
}

}  // namespace

Json PageApi::analyze_path(const std::string& path, const std::string& mode) {
  if (auto refused = refusal(path, mode)) return *refused;
  {
    std::lock_guard<std::mutex> lock(files_mutex_);
    last_folder_ = input_place(path).folder;
  }
  InputSummary summary;
  std::optional<Failure> failure;
  if (mode == "import") {
    // The timeline is read as the import reads it: what refuses it here
    // refuses the conversion.
    ImportedTimeline timeline;
    failure = failure_of(path, true, [&] { timeline = readers::read_timeline(path); });
    if (!failure) failure = failure_of(path, false, [&] { summary = analyze_timeline(path, timeline); });
  } else {
    // The verdict is the export's own reading of the set, which refuses what
    // is not well-formed XML anywhere in it; the summary reads the set as
    // leniently as it can, quickly.
    failure = failure_of(path, true, [&] {
      pugi::xml_document doc;
      load_als_and_read(path, doc, [] {});
    });
    if (!failure) failure = failure_of(path, false, [&] { summary = analyze_als(path); });
  }
  Json rec = {{"ok", true}, {"path", path}, {"name", input_place(path).name}, {"kind", kind_of(path, mode)}};
  if (failure && failure->refused) {
    // The conversion would refuse the input: the row says why, and nothing
    // is summed up.
    summary = {};
    rec["error"] = failure->reason;
  } else if (failure) {
    summary = {"file details could not be read \u2014 the conversion itself may still succeed", {failure->reason},
               false};
  }
  rec["meta"] = summary.meta;
  rec["warn"] = join(summary.warnings, "  ");
  rec["warnings"] = summary.warnings;
  rec["passthrough"] = summary.passthrough;
  return rec;
}

Json PageApi::opening_input() {
  if (!opening_file_) return {{"ok", false}};
  const std::string& path = *opening_file_;
  const std::string mode = ascii_lower(path).ends_with(".als") ? "export" : "import";
  // Like a choice in the open dialog: the page shows it at once and reads
  // it with analyze_path. A refusal names the file, which the row does not
  // show: it was typed, or named by another program.
  std::optional<Json> refused = refusal(path, mode);
  if (refused) (*refused)["error"] = path + ": " + (*refused)["error"].get<std::string>();
  Json rec = refused.value_or(
      Json{{"ok", true}, {"path", path}, {"name", input_place(path).name}, {"kind", kind_of(path, mode)}});
  rec["mode"] = mode;
  return rec;
}

Json PageApi::pick_input(const std::string& mode) {
  PageWindow* window = window_.load();
  if (!window) return {{"ok", false}, {"cancelled", true}};
  std::string description = "Ableton Live Set";
  std::vector<std::string> patterns = {"*.als"};
  if (mode == "import") {
    description = "AAF or XML timeline";
    patterns = {"*.aaf", "*.xml", "*.fcpxml", "*.fcpxmld"};
  }
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(files_mutex_);
    folder = last_folder_.string();
  }
  // Before any input the home folder: left to itself the dialog opens on an
  // empty list of recent files.
  if (folder.empty()) folder = process::environment_variable("HOME").value_or("");
  // An FCPXML bundle is a folder that stands for one document.
  const std::vector<std::string> bundles =
      mode == "import" ? std::vector<std::string>{"*.fcpxmld"} : std::vector<std::string>{};
  std::vector<std::string> chosen;
  try {
    chosen = window->open_file(description, patterns, bundles, folder);
  } catch (const Error&) {
    chosen = window->open_file("", {}, bundles, folder);
  }
  if (chosen.empty()) return {{"ok", false}, {"cancelled", true}};
  const std::string& path = chosen.front();
  if (auto refused = refusal(path, mode)) return *refused;
  return {{"ok", true}, {"path", path}, {"name", input_place(path).name}, {"kind", kind_of(path, mode)}};
}

Json PageApi::pick_output(const std::string& suggested, const std::string& near) {
  PageWindow* window = window_.load();
  if (!window) return {{"path", ""}};
  const std::string folder = near.empty() ? std::string() : input_place(near).folder.string();
  std::string chosen;
  try {
    chosen = window->save_file(suggested, folder);
  } catch (const Error&) {
    chosen = window->save_file("", folder);
  }
  return {{"path", chosen}};
}

std::vector<std::string> reveal_command(const std::string& path) {
#if defined(__APPLE__)
  return {"/usr/bin/open", "-R", path};
#elif defined(_WIN32)
  return {"explorer", "/select,", path};
#else
  (void)path;
  return {};
#endif
}

namespace {

// Opens a file with its default application: the platform's own command on
// macOS and Windows, the desktop's shell elsewhere.
void open_with_default(const std::string& path) {
#if defined(__APPLE__) || defined(_WIN32)
#if defined(__APPLE__)
  const std::vector<std::string> argv = {"/usr/bin/open", path};
#else
  const std::vector<std::string> argv = {"explorer", path};
#endif
  try {
    process::run(argv, {});
  } catch (const process::Error&) {
    // Not being able to open the report is not worth an error on the page.
  }
#else
  shell::open_with_default(path);
#endif
}

}  // namespace

Json PageApi::reveal(const std::string& path) {
  if (path.empty() || !exists_here(path)) return {{"ok", true}};
  const auto argv = reveal_command(path);
  if (argv.empty()) {
#if !defined(__APPLE__) && !defined(_WIN32)
    shell::show_in_folder(path);
#endif
    return {{"ok", true}};
  }
  try {
    process::run(argv, {});
  } catch (const process::Error&) {
    // Not being able to show the file is not worth an error on the page.
  }
  return {{"ok", true}};
}

Json PageApi::open_report(const std::string& path) {
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(files_mutex_);
    known = !path.empty() && std::find(reports_.begin(), reports_.end(), fs::path(path)) != reports_.end();
  }
  // Only a report this window's conversions wrote: the page cannot have any
  // other file opened.
  if (!known) return {{"ok", false}, {"error", "not a report of this window"}};
  if (!exists_here(path)) return {{"ok", false}, {"error", "The report no longer exists."}};
  open_with_default(path);
  return {{"ok", true}};
}

Json PageApi::call(std::string_view method, const Json& args) {
  const auto arg = [&args](std::size_t i) -> std::string {
    if (!args.is_array() || i >= args.size() || !args[i].is_string()) return {};
    return args[i].get<std::string>();
  };
  try {
    if (method == "pick_input") return pick_input(arg(0));
    if (method == "analyze_path") return analyze_path(arg(0), arg(1));
    if (method == "opening_input") return opening_input();
    if (method == "pick_output") return pick_output(arg(0), arg(1));
    if (method == "convert") return convert(args.is_array() && !args.empty() ? args[0] : Json::object());
    if (method == "cancel") return cancel();
    if (method == "reveal") return reveal(arg(0));
    if (method == "open_report") return open_report(arg(0));
  } catch (const Error& e) {
    return {{"ok", false}, {"error", friendly_error(e)}};
  }
  return {{"ok", false}, {"error", "unknown call: " + std::string(method)}};
}

}  // namespace velmora::desktop
