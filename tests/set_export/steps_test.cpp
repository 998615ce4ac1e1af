// The steps of one export as the user follows them: every progress stage
// and every line in one sequence, so that a line cannot move to another
// step, a step cannot start before the one it needs, and nothing is said
// twice.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace testing;

// Progress as "[stage]", "[stage: item i/n]" or "[stage: item i/n name]",
// lines as they are.
std::vector<std::string> steps_of(const std::function<void()>& body) {
  std::vector<std::string> steps;
  SinkRedirect redirect([&](std::string_view line) { steps.emplace_back(line); },
                        [&](const Progress& p) {
                          std::string step = "[";
                          step += p.stage;
                          if (!p.item.empty()) {
                            step += ": ";
                            step += p.item;
                            step += ' ';
                            step += std::to_string(p.index);
                            step += '/';
                            step += std::to_string(p.count);
                          }
                          if (!p.name.empty()) {
                            step += ' ';
                            step += p.name;
                          }
                          step += "]";
                          steps.push_back(std::move(step));
                        });
  body();
  return steps;
}

// A set with a file that is here and one that is not, a switched-off
// track, a fade and a locator, exported with its media collected.
TEST(ExportSteps, EachLineInItsStep) {
  TempDir dir;
  const std::string take = (dir / "take.wav").string();
  write_wav(take, 4);
  // Beside the one that is here, so that it comes first in the collection's
  // order (the paths' text) on every system.
  const std::string gone = (dir / "absent" / "gone.wav").string();
  const SetFixture fixture{
      .tracks = {TrackFixture{.name = "Dialog",
                              .clips = {ClipFixture{.start = 0, .end = 2, .path = take, .fade_in = 0.1},
                                        ClipFixture{.start = 2, .end = 4, .path = gone}}},
                 TrackFixture{.name = "Off", .clips = {ClipFixture{.path = take}}, .on = false}},
      .locators = {{1.0, "Verse"}}};
  const fs::path als = write_set(dir / "Song.als", fixture);
  const fs::path aaf = dir / "Song.aaf";
  const std::vector<std::string> steps = steps_of([&] {
    set_export(als, aaf, {.frame_rate = test_support::frame_rate_of("24"), .collect_media = true});
  });
  const std::vector<std::string> want = {
      "[Reading the Live Set]",
      "[Planning tracks]",
      "[Probing media: media file 1/2 take.wav]",
      "[Probing media: media file 2/2 gone.wav]",
      "[Collecting media: media file 1/2 gone.wav]",
      "[Collecting media: media file 2/2 take.wav]",
      "Collecting: take.wav (0.8 MB) \u2026",
      "[Writing the AAF]",
      "[Writing the AAF: track 1/1]",
      "[Saving the AAF]",
      "Markers: 1 locator(s) exported as AAF markers.",
      "Channels: 1 stereo source file(s) exported with their real channel layout.",
      "Clip gain: 0 clip(s) with non-zero gain exported.",
      "Fades: 1 real fade(s) exported.",
      "Volume automation: 0 clip(s) exported with gain curves (mixer envelope, incl. clip gain).",
      "Media: 1 referenced media file(s) (0.8 MB) collected into 'Song Media' next to the AAF. Move the AAF together "
      "with this folder; if the editor shows the clips offline, relink to the folder (AAF stores absolute paths "
      "\u2014 one relink fixes them all).",
      "NOTE: 1 referenced file(s) are not at their location and could not be collected \u2014 the AAF references "
      "their original paths. Relink the clips in Live (or consolidate, " +
          std::string(CONSOLIDATE_KEYS) + ") before exporting.",
      "NOTE: 1 muted track skipped \u2014 the export delivers what is audible. Turn on 'Muted tracks & clips' to "
      "include them.",
      "Export: 2 clip(s) on 1 track(s), 120 BPM, sample-accurate (48000 Hz), timecode 24 @ 01:00:00:00 -> " +
          aaf.string(),
      "[Writing the report]",
      "Report: Song Report.txt",
  };
  EXPECT_EQ(steps, want);
}

}  // namespace
}  // namespace velmora
