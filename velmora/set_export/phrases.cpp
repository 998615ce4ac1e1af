// The report lines the AAF and XML exports both write.
#include <string>

#include "velmora/set_export/internal.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {

std::string tempo_automation_warning(double bpm) {
  return "WARNING: this session uses TEMPO AUTOMATION. Positions are computed at a fixed " +
         set_export_internal::tempo_text(bpm) +
         " BPM, so clips after the first tempo change will be misplaced. Flatten the tempo (fix it to one value) "
         "before exporting.";
}

std::string group_pan_note(std::int64_t tracks, std::string_view advice) {
  return "NOTE: " + std::to_string(tracks) +
         " track(s) sit in a group with panning \u2014 the group fader and mute are applied, but the group's pan is "
         "not folded into the individual tracks." +
         std::string(advice);
}

std::string group_automation_note(std::int64_t tracks) {
  return "NOTE: " + std::to_string(tracks) +
         " track(s) sit in a group with volume/pan automation \u2014 the static group fader and mute are applied, "
         "but group-bus automation is not folded into the tracks.";
}

std::string overlap_note(std::int64_t edges, std::string_view placement) {
  return "NOTE: " + std::to_string(edges) +
         " overlapping clip edge(s) on a single track were trimmed to the later clip's start (as Live plays them) "
         "\u2014 " +
         std::string(placement);
}

std::string looped_warning(std::int64_t clips, std::int64_t cut_at_file_end) {
  std::string cut;
  if (cut_at_file_end) {
    cut = "; " + std::to_string(cut_at_file_end) +
          " of them reach past the end of their file and were cut there, so they end early";
  }
  return "WARNING: " + std::to_string(clips) +
         " looped clip(s) are pulled out longer than their loop region \u2014 only ONE pass is exported, so the "
         "repeats become other file material" +
         cut + ". Consolidate them (" + std::string(CONSOLIDATE_KEYS) +
         ") in Ableton before exporting to bake in the loops.";
}

std::string not_collected_warning(std::string_view path, std::string_view reason, std::string_view document) {
  return "WARNING: " + std::string(path) + " " + std::string(reason) + " \u2014 it was not collected; the " +
         std::string(document) + " references it where it is.";
}

std::string missing_media_warning(std::int64_t files, std::string_view collect_advice) {
  return "WARNING: " + std::to_string(files) +
         " referenced media file(s) are not at their location \u2014 those clip(s) will be offline in the editor. "
         "Relink them in Live, or turn on 'Collect media'" +
         std::string(collect_advice);
}

std::string fade_clamp_note(std::int64_t clips) {
  return "NOTE: " + std::to_string(clips) +
         " clip(s) had a fade-in + fade-out longer than the clip \u2014 the fade-out was shortened so the fades do "
         "not overlap.";
}

std::string nonlinear_fades_note(std::int64_t fades) {
  return "NOTE: " + std::to_string(fades) +
         " fade(s) use non-linear curves (skew/slope) \u2014 approximated as linear fades, length exact.";
}

std::string picture_track_line(std::int64_t clips) {
  return "Video: picture reference track exported (" + std::to_string(clips) + " clip(s) linking the movie file).";
}

std::optional<std::string> muted_line(bool muted_on, std::int64_t tracks, std::int64_t disabled_clips) {
  std::string counted;
  if (tracks) counted = count_text(tracks, "muted track");
  if (disabled_clips) counted += (counted.empty() ? "" : " and ") + count_text(disabled_clips, "disabled clip");
  if (counted.empty()) return std::nullopt;
  if (muted_on) return "Muted: " + counted + " included (you enabled 'Muted tracks & clips').";
  return "NOTE: " + counted +
         " skipped \u2014 the export delivers what is audible. Turn on 'Muted tracks & clips' to include them.";
}

}  // namespace velmora
