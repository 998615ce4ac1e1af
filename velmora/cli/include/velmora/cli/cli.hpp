// The command-line front end: one conversion per invocation, in either
// direction. Every feature switch is off unless given; an export's delivery
// format follows the output's extension.
//
// Exit statuses: 0 after a conversion or a help request, 1 when the
// conversion failed or was refused (the reason on standard error, one line),
// 2 for a usage error (the usage and the parser's message on standard error).
#pragma once

#include "velmora_cli_export.h"

#include <optional>
#include <string>
#include <vector>

#include "velmora/live_set/live_set.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

// The parsed command line.
struct VELMORA_CLI_EXPORT CliArgs {
  std::optional<double> bpm;
  std::optional<std::string> time_sig;
  bool collect_media = false;
  // As imported when not given: the export then takes the rate of the
  // timeline the set was imported from, else DEFAULT_FPS.
  FrameRateChoice frame_rate;
  // The nine feature switches as given, each off unless given;
  // extract_video_audio keeps the record's default.
  Features features{.video = false,
                    .markers = false,
                    .clip_gain = false,
                    .fades = false,
                    .crossfades = false,
                    .volume_automation = false,
                    .pan = false,
                    .colors = false,
                    .muted = false};
  std::string mode;      // "export" or "import"
  std::string als;       // export: the Live Set
  std::string out;       // export: the output (.aaf, .xml, .fcpxml or .fcpxmld)
  std::string timeline;  // import: the editor's timeline
  std::string out_als;   // import: the new Live Set
};

// Runs one command line (without the program name) and returns the exit
// status.
VELMORA_CLI_EXPORT int cli_main(const std::vector<std::string>& argv);
VELMORA_CLI_EXPORT int cli_main(int argc, char** argv);

}  // namespace velmora
