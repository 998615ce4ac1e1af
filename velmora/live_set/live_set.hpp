// Live Set documents: the option record of a conversion, beat-to-frame
// conversion and the report writer shared by the converters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/core.hpp"

namespace velmora {

// ---------------------------------------------------------------------------
// The conversion's feature switches. Built by naming fields, e.g.
// Features{.video = false, .muted = true}; a record built with no fields has
// the desktop window's defaults.
struct Features {
  bool video = true;
  bool markers = true;
  bool clip_gain = true;
  bool fades = true;
  bool crossfades = true;
  bool volume_automation = true;
  bool pan = true;
  bool colors = true;
  bool muted = false;                // export only
  bool extract_video_audio = false;  // import only

  // Prints a "NOTE: " line for each switched-on feature that `direction`
  // ("import" or "export") does not carry. Not a report line.
  void warn_unimplemented(std::string_view direction) const;
};

// Frames at `fps` that last as long as `beats` beats at `bpm`, computed
// exactly and rounded half to even. Throws Error for a non-finite input, a
// tempo that is not positive or a result beyond 64 bits.
std::int64_t beats_to_frames(double beats, double bpm, std::int64_t fps);

// Writes the conversion's report beside its result, as "<stem> Report.txt"
// in out_dir (a free name when that exists): a short header naming the mode,
// source and output, then the report lines in order. Returns the written
// path, or nullopt after a "WARNING: " line when the file could not be
// written (a conversion is never lost over its report).
std::optional<std::filesystem::path> save_report(const std::filesystem::path& out_dir, const std::string& stem,
                                                 std::string_view mode, const std::string& source,
                                                 const std::string& output,
                                                 const std::vector<std::string>& report_lines);

}  // namespace velmora
