#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/timeline/timeline.hpp"

namespace velmora {
namespace {

std::vector<std::string> collect(const std::function<void()>& body) {
  std::vector<std::string> lines;
  SinkRedirect redirect([&](std::string_view line) { lines.emplace_back(line); });
  body();
  return lines;
}

// The notes a conversion prints for the switches its direction does not
// carry, word for word; the defaults (the window's) carry in both
// directions and print nothing.
TEST(Features, NotesOnlyTheSwitchesTheDirectionIgnores) {
  const std::string muted =
      "NOTE: On import the switch for muted tracks brings in the tracks a timeline switches off, as muted tracks; "
      "disabled clips stay out.";
  const std::string video_audio =
      "NOTE: The switch for audio from video files applies to imports only; this export ignores it.";
  struct Case {
    Features features;
    const char* direction;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {Features{}, "import", {}},
      {Features{}, "export", {}},
      {Features{.muted = true}, "import", {muted}},
      {Features{.muted = true}, "export", {}},
      {Features{.extract_video_audio = true}, "export", {video_audio}},
      {Features{.extract_video_audio = true}, "import", {}},
      {Features{.muted = true, .extract_video_audio = true}, "import", {muted}},
      {Features{.video = false, .markers = false, .clip_gain = false, .fades = false, .crossfades = false,
                .volume_automation = false, .pan = false, .colors = false, .muted = true, .extract_video_audio = true},
       "export", {video_audio}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect([&] { c.features.warn_unimplemented(c.direction); }), c.notes) << c.direction;
  }
}

}  // namespace
}  // namespace velmora
