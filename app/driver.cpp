// The conversion driver: one conversion of the page's settings, its output
// names, its captured lines and the clean-up of what a failed or cancelled
// conversion created.

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <chrono>
#include <set>
#include <thread>

#include "app/page_api.hpp"
#include "app/page_internal.hpp"
#include "platform/process/process.hpp"
#include "velmora/core/core.hpp"
#include "velmora/live_session/live_session.hpp"
#include "velmora/set_export/set_export.hpp"
#include "velmora/xml_export/xml_export.hpp"

namespace velmora::desktop {

namespace {

// How long a converter has to end by itself after a cancel.
constexpr std::chrono::milliseconds CANCEL_GRACE{1500};


bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

// The part of a file name from its last dot on ("" when it has none).
std::string extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string stem_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

fs::path expand_home(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  if (path.size() > 1 && path[1] != '/') return path;
  const std::optional<std::string> home = process::environment_variable("HOME");
  if (!home || home->empty()) return path;
  return fs::path(*home) / path.substr(path.size() > 1 ? 2 : 1);
}

bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

bool flag(const Json& map, const char* key, bool fallback) {
  if (!map.is_object() || !map.contains(key)) return fallback;
  const Json& v = map.at(key);
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.is_null();
}

std::string text(const Json& opts, const char* key) {
  if (!opts.is_object() || !opts.contains(key) || !opts.at(key).is_string()) return {};
  return opts.at(key).get<std::string>();
}

Features features_of(const Json& map) {
  Features f;
  f.video = flag(map, "video", true);
  f.markers = flag(map, "markers", true);
  f.clip_gain = flag(map, "clip_gain", true);
  f.fades = flag(map, "fades", true);
  f.volume_automation = flag(map, "volume_automation", true);
  f.pan = flag(map, "pan", true);
  f.colors = flag(map, "colors", true);
  f.muted = flag(map, "muted", false);
  f.extract_video_audio = flag(map, "extract_video_audio", false);
  // The page shows one switch for fades and crossfades.
  f.crossfades = flag(map, "fades", true);
  return f;
}

struct Outcome {
  const char* title;
  const char* subtitle;
};

// `samples`: the import made a Samples folder in the project.
Outcome outcome_of(std::string_view mode, std::string_view deliver, bool samples) {
  if (mode != "export") {
    if (!samples) {
      return {"Live project created",
              "A complete Live project folder \u2014 its clips play the media where it lies, nothing was copied "
              "into it."};
    }
    return {"Live project created",
            "A complete Live project folder \u2014 extracted or converted audio sits in Samples/ inside it."};
  }
  if (deliver == "aaf") {
    return {"AAF created", "In Resolve: File \u2192 Import \u2192 Timeline. If clips show offline: right-click \u2192 Relink."};
  }
  if (deliver == "premiere") {
    return {"Premiere XML created",
            "In Premiere Pro: File \u2192 Import \u2192 the .xml. Media relinks from the original location (or the "
            "Media folder)."};
  }
  if (deliver == "fcpxd") {
    return {"FCPXML bundle created",
            "In Final Cut Pro (10.6+): File \u2192 Import \u2192 XML \u2192 the .fcpxmld bundle. Tracks arrive grouped "
            "by audio role."};
  }
  return {"FCPXML created", "In Final Cut Pro: File \u2192 Import \u2192 XML. Tracks arrive grouped by audio role."};
}

// Every line the converter emits goes to the UI log for the length of the
// call, also when it fails, and so does its progress.
template <class F>
void captured(UiLog& log, F&& run) {
  SinkRedirect redirect(
      [&log](std::string_view line) {
        std::string piece(line);
        piece += '\n';
        log.write(piece);
      },
      [&log](const Progress& progress) { log.progress(progress); });
  run();
}

template <class... Kinds>
bool is_any(const Error& error) {
  return (... || (dynamic_cast<const Kinds*>(&error) != nullptr));
}

// The report a conversion wrote, from its closing "Report: " line: beside
// the output (in the project folder for an import).
std::optional<fs::path> written_report(const std::string& log, const fs::path& out_path) {
  std::string name;
  for (std::size_t start = 0; start < log.size();) {
    auto end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + start, end - start);
    if (line.starts_with("Report: ")) name = line.substr(8);
    start = end + 1;
  }
  if (name.empty()) return std::nullopt;
  const fs::path report = fs::absolute(out_path).parent_path() / name;
  if (!exists_here(report)) return std::nullopt;
  return report;
}

}  // namespace

// --- UI log -------------------------------------------------------------------

std::size_t UiLog::write(std::string_view s) {
  buf_.append(s);
  std::size_t nl;
  while ((nl = buf_.find('\n')) != std::string::npos) {
    std::string line = buf_.substr(0, nl);
    buf_.erase(0, nl + 1);
    if (blank(line)) continue;
    lines_.push_back(line);
    push(trimmed(line));
  }
  return s.size();
}

void UiLog::progress(const Progress& p) {
  if (!window_) return;
  const Json state = {{"stage", std::string(p.stage)}, {"item", std::string(p.item)}, {"index", p.index},
                      {"count", p.count},        {"name", std::string(p.name)}};
  const std::string script = "appProgress(" + state.dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
  if (script == last_progress_) return;
  last_progress_ = script;
  try {
    window_->eval(script);
  } catch (...) {
    // As for a line: the page missing one step must never fail the conversion.
  }
}

void UiLog::push(const std::string& line) {
  if (!window_) return;
  try {
    window_->eval("appBusy(" + js_string(line) + ")");
  } catch (...) {
    // The page missing one progress line must never fail the conversion.
  }
}

std::string UiLog::getvalue() const {
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += lines_[i];
  }
  if (!blank(buf_)) {
    if (!lines_.empty()) out += '\n';
    out += buf_;
  }
  return out;
}

std::string js_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// --- Names --------------------------------------------------------------------

fs::path unique_path(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  return free_path(path.parent_path(), stem, ext);
}

InputPlace input_place(const fs::path& input) {
  fs::path path = input;
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  InputPlace place;
  place.name = path.filename().string();
  std::error_code ec;
  fs::path named = fs::absolute(path, ec);
  if (ec) named = path;
  // The document inside a bundle is the bundle's: its results go beside the
  // bundle, never into it.
  if (ascii_lower(named.parent_path().filename().string()).ends_with(".fcpxmld")) named = named.parent_path();
  place.stem = stem_of(named);
  place.folder = named.parent_path();
  return place;
}

// --- Report lines and errors --------------------------------------------------

Json report_lines(const std::string& log) {
  Json lines = Json::array();
  std::size_t start = 0;
  while (start <= log.size()) {
    auto end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    // The exporters end their summary with the output path; the page shows
    // the path on its own line.
    const auto arrow = line.find(" -> /");
    if (arrow != std::string::npos && arrow + 5 < line.size() && !std::isspace(static_cast<unsigned char>(line[arrow + 5]))) {
      line.erase(arrow);
    }
    const auto extracted = line.find(" extracted to /");
    if (extracted != std::string::npos && extracted + 15 < line.size() &&
        !std::isspace(static_cast<unsigned char>(line[extracted + 15]))) {
      line = line.substr(0, extracted) + " extracted to Samples/Imported/";
    }
    if (blank(line)) continue;
    const bool flagged = line.starts_with("WARNING") || line.starts_with("NOTE") || line.starts_with("    ");
    lines.push_back({{"t", line}, {"w", flagged}});
  }
  return lines;
}

Json report_items(const Json& lines) {
  Json items = Json::array();
  std::set<std::string> seen;
  Json item;
  const auto finish = [&] {
    if (item.is_null()) return;
    if (seen.insert(item.dump()).second) items.push_back(std::move(item));
    item = Json();
  };
  for (const Json& line : lines) {
    const std::string t = line.value("t", std::string());
    // An indented line lists a particular of the line before it.
    if (t.starts_with("    ") && !item.is_null()) {
      item["more"].push_back(trimmed(t));
      continue;
    }
    finish();
    const char* kind = t.starts_with("WARNING") ? "warning" : t.starts_with("NOTE") ? "note" : "info";
    item = {{"kind", kind}, {"text", trimmed(t)}, {"more", Json::array()}};
  }
  finish();
  return items;
}

std::string friendly_error(const Error& error) {
  // The kinds are told apart by type: the readers' sentences name files and
  // details and may change, the kind of damage does not.
  if (is_any<NotAafFileError>(error)) {
    return "This file isn\u2019t a readable AAF \u2014 it may be damaged or not an AAF at all. Re-export it from your "
           "editor and try again.";
  }
  if (is_any<LiveSetNotGzipError, LiveSetXmlError>(error)) {
    return "This file isn\u2019t a readable Ableton Live Set \u2014 it may be damaged. Open and re-save it in Live, "
           "then retry.";
  }
  if (is_any<TruncatedFileError, LiveSetTruncatedError>(error)) {
    return "This file looks incomplete or damaged (it ends early). Re-export or re-copy it, then try again.";
  }
  return error.what();
}

// --- Converters ---------------------------------------------------------------

Converters product_converters() {
  Converters c;
  c.import = [](const fs::path& in, const fs::path& out, double bpm, const Features& features,
                const std::optional<std::string>& time_sig, bool collect, CancelToken* token) {
    create_new_session(in, out,
                       {.bpm = bpm,
                        .features = features,
                        .time_sig = time_sig.value_or(""),
                        .collect_media = collect,
                        .token = token});
  };
  c.export_aaf = [](const fs::path& in, const fs::path& out, const Features& features,
                    const FrameRateChoice& frame_rate, bool collect) {
    set_export(in, out, {.features = features, .frame_rate = frame_rate, .collect_media = collect});
  };
  c.export_xml = [](const fs::path& in, const fs::path& out, const std::string& format, const Features& features,
                    const FrameRateChoice& frame_rate, bool collect) {
    set_export_to_xml(in, out, format, {.features = features, .frame_rate = frame_rate, .collect_media = collect});
  };
  return c;
}

// --- convert / cancel ---------------------------------------------------------

PageApi::PageApi(Converters converters) : converters_(std::move(converters)) {}

Json PageApi::convert(const Json& opts) {
  std::unique_lock<std::mutex> one_at_a_time(done_mutex_, std::try_to_lock);
  if (!one_at_a_time.owns_lock()) return {{"ok", false}, {"error", "A conversion is already running."}};
  auto token = std::make_shared<CancelToken>();
  {
    std::lock_guard<std::mutex> lock(token_mutex_);
    token_ = token;
  }
  running_.store(true);
  Json result;
  try {
    // The page's own file work (the project folder) is behind the same
    // boundary as the libraries'.
    result = at_boundary([&] { return run_convert(opts, *token); });
  } catch (const ConversionCancelled&) {
    result = {{"ok", false}, {"cancelled", true}};
  } catch (const Error& e) {
    // The error output gets the sentence as the libraries gave it; the
    // compiler's name for the error's type would tell the user nothing.
    std::cerr << "Conversion failed: " << e.what() << std::endl;
    std::string message = trimmed(friendly_error(e));
    if (message.empty()) message = "The conversion failed without saying why.";
    result = {{"ok", false}, {"error", message}};
  }
  {
    std::lock_guard<std::mutex> lock(token_mutex_);
    token_.reset();
  }
  running_.store(false);
  return result;
}

Json PageApi::cancel() {
  std::shared_ptr<CancelToken> token;
  {
    std::lock_guard<std::mutex> lock(token_mutex_);
    token = token_;
  }
  if (!token) return {{"ok", true}};
  token->cancel();
  // The converter is asked to terminate, but ffmpeg only notes the request
  // and goes on waiting while its input blocks (a stalled network share, a
  // pipe): a converter still running a moment later is ended outright, so a
  // cancel always ends the conversion.
  const auto deadline = std::chrono::steady_clock::now() + CANCEL_GRACE;
  while (running_.load()) {
    const auto proc = token->proc();
    if (std::chrono::steady_clock::now() >= deadline) {
      if (proc) proc->kill();
      if (!proc) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {{"ok", true}};
}

void PageApi::cancel_and_wait() {
  cancel();
  std::lock_guard<std::mutex> wait_for_end(done_mutex_);
}

Json PageApi::run_convert(const Json& opts, CancelToken& token) {
  const std::string mode = text(opts, "mode");
  const fs::path in_path = text(opts, "in_path");
  if (in_path.empty() || !exists_here(in_path)) return {{"ok", false}, {"error", "Source file no longer exists."}};

  const fs::path dest = expand_home(trimmed(text(opts, "dest_path")));
  if (!dest.empty()) {
    const fs::path parent = dest.parent_path();
    std::error_code ec;
    if (!fs::is_directory(parent.empty() ? fs::path(".") : parent, ec)) {
      // A file where the folder belongs is named as the conversions name it.
      if (exists_here(parent)) refuse_missing_output_folder(dest);
      return {{"ok", false}, {"error", "Output folder no longer exists: " + parent.string()}};
    }
  }

  const Features features = features_of(opts.is_object() && opts.contains("features") ? opts.at("features") : Json());
  const InputPlace place = input_place(in_path);
  const std::string base = place.stem;
  const fs::path src_dir = place.folder;
  const bool collect = flag(opts, "collect", false);
  UiLog log(window_.load());
  std::vector<fs::path> wraps;
  bool passthrough = false;
  fs::path out_path;
  std::string deliver;

  // The output of an export; a wrap folder made for it is recorded so that a
  // failure removes it.
  const auto out_for = [&](const std::string& ext, bool wrap) -> fs::path {
    const std::string stem = dest.empty() ? base : stem_of(dest);
    const fs::path parent = dest.empty() ? src_dir : dest.parent_path();
    if (wrap) {
      const fs::path folder = unique_path(parent / stem);
      fs::create_directories(folder);
      wraps.push_back(folder);
      return folder / (stem + ext);
    }
    // The name is free for this output alone: the results of other formats
    // beside it, and their reports, take nothing from it. Its report goes
    // beside it under the first name the report writer finds free.
    if (dest.empty()) return unique_path(src_dir / (base + ext));
    if (ascii_lower(extension_of(dest)) == ascii_lower(ext) && !extension_of(dest).empty()) return dest;
    // The save dialog confirmed `dest`, not this name: never replace a file
    // the user did not agree to lose.
    const std::string name = dest.filename().string();
    const auto dot = name.rfind('.');
    return unique_path(dest.parent_path() / ((dot == std::string::npos ? name : name.substr(0, dot)) + ext));
  };

  if (mode == "export") {
    deliver = text(opts, "deliver");
    if (deliver.empty()) deliver = "aaf";
    // Empty: "as imported", the rate the set's own timeline start names.
    const std::string fps = text(opts, "fps");
    const std::optional<FrameRateChoice> frame_rate = frame_rate_choice(fps);
    if (!frame_rate) throw FatalInputError(unknown_frame_rate_sentence(fps));
    try {
      const pugi::xml_document doc = load_als(in_path, nullptr, AlsTree::for_reading);
      passthrough = is_unopened_import(doc.document_element()) && !dev_passthrough();
    } catch (const Error&) {
      passthrough = false;  // the export itself says what is wrong with the set
    }
    if (deliver == "aaf") {
      out_path = out_for(".aaf", collect);
      try {
        captured(log, [&] { converters_.export_aaf(in_path, out_path, features, *frame_rate, collect); });
      } catch (...) {
        for (const auto& w : wraps) remove_tree(w);
        throw;
      }
    } else {
      const std::string ext = deliver == "premiere" ? ".xml" : deliver == "fcpxd" ? ".fcpxmld" : ".fcpxml";
      const std::string format = deliver == "premiere" ? "premiere-xml" : "fcpxml";
      out_path = out_for(ext, collect && deliver != "fcpxd");
      const bool bundle = ascii_lower(out_path.string()).ends_with(".fcpxmld");
      const bool bundle_existed = exists_here(out_path);
      try {
        captured(log, [&] { converters_.export_xml(in_path, out_path, format, features, *frame_rate, collect); });
      } catch (...) {
        for (const auto& w : wraps) remove_tree(w);
        // A bundle is removed only when this conversion began it.
        if (bundle && !bundle_existed) remove_tree(out_path);
        throw;
      }
    }
  } else {
    double bpm = 120.0;
    if (opts.is_object() && opts.contains("bpm") && opts.at("bpm").is_number()) bpm = opts.at("bpm").get<double>();
    if (bpm == 0.0) bpm = 120.0;
    std::optional<std::string> time_sig = text(opts, "time_sig");
    if (time_sig->empty()) time_sig.reset();
    const std::string stem = dest.empty() ? base : stem_of(dest);
    const fs::path project = unique_path((dest.empty() ? src_dir : dest.parent_path()) / (stem + " Project"));
    fs::create_directories(project);
    out_path = project / (stem + ".als");
    try {
      captured(log, [&] { converters_.import(in_path, out_path, bpm, features, time_sig, collect, &token); });
    } catch (...) {
      remove_tree(project);
      throw;
    }
  }

  std::error_code ec;
  const bool samples = mode != "export" && fs::is_directory(out_path.parent_path() / "Samples", ec);
  const Outcome o = outcome_of(mode, deliver, samples);
  const std::string captured_text = log.getvalue();
  std::string report_path;
  if (const auto report = written_report(captured_text, out_path)) {
    report_path = report->string();
    std::lock_guard<std::mutex> lock(files_mutex_);
    reports_.push_back(*report);
  }
  Json lines = report_lines(captured_text);
  Json items = report_items(lines);
  return {{"ok", true},
          {"mode", mode},
          {"title", o.title},
          {"subtitle", o.subtitle},
          {"lines", std::move(lines)},
          {"items", std::move(items)},
          {"passthrough", passthrough},
          {"out_path", out_path.string()},
          {"report_path", report_path}};
}

}  // namespace velmora::desktop
