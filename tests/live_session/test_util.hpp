// Helpers shared by the builder's tests: a dispatcher over in-memory
// timelines, the lines an import prints, and clip records (the temporary
// folder is the Live Set tests').
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/live_set/test_util.hpp"
#include "velmora/live_session/live_session.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

// A dispatcher that hands out what the test put into it and records what
// was asked of it.
class FakeReaders : public InputReaders {
 public:
  ImportedTimeline timeline;
  std::vector<TimelineMarker> markers;
  std::vector<TimelineClip> video;
  std::optional<ColorData> colors;
  EmbeddedEssences embedded;
  mutable int video_calls = 0;
  mutable std::vector<fs::path> extract_folders;

  ImportedTimeline read_timeline(const fs::path&) const override { return timeline; }
  std::vector<TimelineMarker> read_markers(const fs::path&) const override { return markers; }
  std::vector<TimelineClip> read_video(const fs::path&) const override {
    ++video_calls;
    return video;
  }
  std::optional<ColorData> read_colors(const fs::path&) const override { return colors; }
  EmbeddedEssences extract_embedded(const fs::path&, const fs::path& folder) const override {
    extract_folders.push_back(folder);
    return embedded;
  }
};

// Every line emitted while the object lives, and the progress reported, as
// "stage", "stage: item i of n" or "stage: item i of n: name".
class CapturedLines {
 public:
  CapturedLines()
      : redirect_([this](std::string_view line) { lines.emplace_back(line); },
                  [this](const Progress& p) {
                    std::string step(p.stage);
                    if (!p.item.empty()) {
                      step += ": " + std::string(p.item) + " " + std::to_string(p.index) + " of " +
                              std::to_string(p.count);
                    }
                    if (!p.name.empty()) step += ": " + std::string(p.name);
                    steps.push_back(std::move(step));
                  }) {}
  std::vector<std::string> lines;
  std::vector<std::string> steps;
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  bool has_prefix(const std::string& prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }

 private:
  SinkRedirect redirect_;
};

// A clip at `start` seconds lasting `dur` seconds playing `path` from `off`.
inline TimelineClip clip_at(Rational start, Rational dur, std::optional<std::string> path = std::nullopt,
                       Rational off = Rational(0), std::optional<std::string> name = std::nullopt) {
  return TimelineClip{.start_sec = std::move(start),
                 .dur_sec = std::move(dur),
                 .name = std::move(name),
                 .path = std::move(path),
                 .src_off_sec = std::move(off)};
}

// Every audio track of the set plays one clip at a time: no clip starts
// before the one before it ends (beats as the set stores them).
inline void expect_no_overlapping_clips(pugi::xml_node root) {
  for (const auto& [index, track] : iter_audio_tracks(root)) {
    std::optional<double> previous_end;
    for (pugi::xml_node clip : iter_audio_clips(track)) {
      const double start = std::stod(get_val(clip, "CurrentStart").value_or("0"));
      const double end = std::stod(get_val(clip, "CurrentEnd").value_or("0"));
      if (previous_end) {
        EXPECT_GE(start, *previous_end - 1e-6) << "track " << index << ", clip " << clip_name(clip);
      }
      previous_end = end;
    }
  }
}

}  // namespace velmora::testing

// The builder's tests name these helpers without their namespace.
namespace velmora {
using testing::CapturedLines;
using testing::expect_no_overlapping_clips;
using testing::clip_at;
using testing::FakeReaders;
using testing::TempDir;
}  // namespace velmora
