// The opening the AAF and XML exports share: the checks of the output, the
// set as they read it, the clips and tracks they deliver, the media those
// name and the report.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "platform/utf8/utf8.hpp"
#include "velmora/set_export/set_export.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

namespace fs = std::filesystem;

void ExportReport::operator()(std::string line) {
  emit(line);
  lines.push_back(std::move(line));
}

void save_export_report(const ExportReport& report, const fs::path& out_dir, const std::string& stem,
                        const fs::path& als_path, const fs::path& out_path) {
  emit_progress({"Writing the report"});
  const std::optional<fs::path> written =
      save_report(out_dir, stem, "export", utf8::from_path(als_path), utf8::from_path(out_path), report.lines);
  if (written && !written->empty()) emit("Report: " + utf8::from_path(written->filename()));
}

void refuse_output_over_input(const fs::path& als_path, const fs::path& out_path, std::string_view document) {
  std::error_code ec_als, ec_out;
  const fs::path als = fs::weakly_canonical(fs::absolute(als_path), ec_als);
  const fs::path out = fs::weakly_canonical(fs::absolute(out_path), ec_out);
  bool same = !ec_als && !ec_out && als == out;
  // Another name for the same file (a hard link) is the same file too.
  std::error_code ec;
  if (!same && fs::exists(out_path, ec)) same = fs::equivalent(als_path, out_path, ec);
  if (same) {
    const std::string kind(document);
    throw FatalInputError("The " + kind + " file would replace the Live Set it is exported from: '" +
                          utf8::from_path(out_path) + "'. Choose another name for the " + kind + " file.");
  }
}

ExportedSet::ExportedSet(const fs::path& als_path, std::optional<double> bpm,
                         const std::function<void(ExportedSet& set)>& read) {
  emit_progress({"Reading the Live Set"});
  load_als_and_read(als_path, doc, [&] {
    root = doc.document_element();
    gidx = build_track_index(root);
    tempo_settings = read_tempo_settings(root);
    tempo = TempoMap::of(tempo_settings, bpm);
    read(*this);
  });
}

DeliveredClip delivered_clip(const AlsClip& clip) {
  return DeliveredClip{
      .off = clip.off,
      .dur = clip.dur,
      .path = clip.path,
      .name = clip.name,
      .src_off_sec = clip.src_off_sec,
      .stretched = clip.stretched,
      .disabled = clip.disabled,
      .looped = clip.looped,
      .gain = clip.gain,
      .gain_points = clip.gain_points,
      .fade_in_sec = clip.fade_in_sec,
      .fade_out_sec = clip.fade_out_sec,
      .fade_nonlinear = clip.fade_nonlinear,
      .file_sr = clip.file_sr,
      .file_dur = clip.file_dur,
      .xfade_pre_sec = clip.xfade_pre_sec,
  };
}

std::vector<DeliveredClip> delivered_clips_of(const SessionTrack& track) {
  std::vector<DeliveredClip> clips;
  clips.reserve(track.clips.size());
  for (const AlsClip& clip : track.clips) clips.push_back(delivered_clip(clip));
  return clips;
}

std::vector<DeliveredClip*> delivered_clips(std::vector<DeliveredClip>& clips, const Features& features,
                                            std::int64_t& n_disabled) {
  std::vector<DeliveredClip*> delivered;
  delivered.reserve(clips.size());
  for (DeliveredClip& clip : clips) {
    if (clip.disabled) ++n_disabled;
    if (!clip.disabled || features.muted) delivered.push_back(&clip);
  }
  return delivered;
}

TrackPlan plan_counting_overlaps(const std::vector<DeliveredClip*>& clips, const Features& features,
                                 std::int64_t& n_overlap) {
  TrackPlan plan = plan_track(clips, features);
  n_overlap += static_cast<std::int64_t>(clips.size() - plan.size());
  n_overlap += std::count_if(plan.begin(), plan.end(), [](const PlanEntry& e) { return e.overlap_trimmed; });
  return plan;
}

bool names_movie(const DeliveredClip& clip) {
  if (!clip.path || clip.path->empty()) return false;
  const std::string lower = ascii_lower(*clip.path);
  return std::any_of(VIDEO_EXTS.begin(), VIDEO_EXTS.end(), [&](std::string_view ext) { return lower.ends_with(ext); });
}

bool all_video(const TrackPlan& plan) {
  return !plan.empty() && std::all_of(plan.begin(), plan.end(), [](const PlanEntry& e) { return names_movie(*e.clip); });
}

std::optional<std::size_t> choose_picture_track(const std::vector<PictureCandidate>& candidates) {
  const auto key = [](const PictureCandidate& c) { return std::make_tuple(c.active ? 1 : 0, c.entries, c.index); };
  const auto best = std::min_element(candidates.begin(), candidates.end(),
                                     [&](const PictureCandidate& a, const PictureCandidate& b) { return key(a) < key(b); });
  if (best == candidates.end()) return std::nullopt;
  return best->index;
}

DeliveredMedia probe_delivered_media(const std::vector<DeliveredPlan>& plans, pugi::xml_node root,
                                     ExportReport& report) {
  std::vector<DeliveredClip*> clips;
  for (const DeliveredPlan& delivered : plans) {
    for (const PlanEntry& e : *delivered.plan) clips.push_back(e.clip);
  }
  DeliveredMedia media{probe_clip_media(clips)};
  const FileEnds ends = end_clips_with_their_files(plans, media.probed);
  media.looped_cut = ends.looped_cut;
  if (const std::optional<std::string> note = placeholder_note(root, media.probed)) report(*note);
  for (std::string& note : left_out_notes(root)) report(std::move(note));
  if (!ends.cut.empty()) {
    report("NOTE: " + std::to_string(ends.cut.size()) +
           " clip(s) that do not loop reach past the end of their file and were cut where it ends:");
    for (const std::string& line : ends.cut) report(line);
  }
  if (!ends.left_out.empty()) {
    report("WARNING: " + std::to_string(ends.left_out.size()) +
           " clip(s) start at or past the end of their file and were left out: nothing of the file is left for "
           "them to play.");
    for (const std::string& line : ends.left_out) report(line);
  }
  return media;
}

}  // namespace velmora
