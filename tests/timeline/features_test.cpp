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

TEST(Features, DefaultsAndNamedFields) {
  const Features defaults;
  EXPECT_TRUE(defaults.video && defaults.markers && defaults.clip_gain && defaults.fades && defaults.crossfades &&
              defaults.volume_automation && defaults.pan && defaults.colors);
  EXPECT_FALSE(defaults.muted || defaults.extract_video_audio);
  const Features f{.video = false, .muted = true};
  EXPECT_FALSE(f.video);
  EXPECT_TRUE(f.muted);
  EXPECT_TRUE(f.markers);
}

TEST(Features, WarnsOnlyAboutSwitchesTheDirectionIgnores) {
  struct Case {
    Features features;
    const char* direction;
    size_t notes;
  };
  const Case cases[] = {
      {Features{}, "import", 0},
      {Features{}, "export", 0},
      {Features{.muted = true}, "import", 1},
      {Features{.muted = true}, "export", 0},
      {Features{.extract_video_audio = true}, "export", 1},
      {Features{.extract_video_audio = true}, "import", 0},
      {Features{.muted = true, .extract_video_audio = true}, "import", 1},
  };
  for (const auto& c : cases) {
    const auto lines = collect([&] { c.features.warn_unimplemented(c.direction); });
    EXPECT_EQ(lines.size(), c.notes) << c.direction;
    for (const auto& line : lines) EXPECT_EQ(line.rfind("NOTE: ", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace velmora
