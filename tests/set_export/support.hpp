// Helpers shared by the export tests (beside the shared test support and the
// Live Set tests' corpus list): hand-written Live Sets and media, running a
// program, and the sequence checker that every exported composition must
// pass.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/live_set/test_util.hpp"
#include "tests/support/frame_rates.hpp"
#include "tests/support/support.hpp"
#include "velmora/core/core.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

// A 16-bit WAV of `frames` frames of silence at `rate`.
inline void write_wav_frames(const fs::path& path, std::uint32_t frames, std::uint32_t rate,
                             std::uint16_t channels = 2) {
  const std::uint32_t block = 2u * channels;
  const std::uint32_t data = frames * block;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * block);
  u16(static_cast<std::uint16_t>(block));
  u16(16);
  out.write("data", 4);
  u32(data);
  const std::string zeros(data, '\0');
  out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// A 16-bit WAV of `seconds` of silence at 48 kHz.
inline void write_wav(const fs::path& path, int seconds, std::uint16_t channels = 2) {
  write_wav_frames(path, static_cast<std::uint32_t>(seconds) * 48000, 48000, channels);
}

// A program's exit status and its standard output and error.
struct RunResult {
  int status = -1;
  std::string output;
};
inline RunResult run(const std::vector<std::string>& argv) {
  const process::Result r = test_support::run_program(argv);
  return {r.exit_code, r.out + r.err};
}

// python3-olefile opens the file and reads every stream; its one notice for
// AAF files (the class id in the header) is not a problem.
inline RunResult olefile_check(const fs::path& path) {
  const std::string script =
      "import olefile,sys\n"
      "f=olefile.OleFileIO(sys.argv[1])\n"
      "issues=[m for (e,m) in f.parsing_issues if m!='incorrect CLSID in OLE header']\n"
      "n=0\n"
      "for e in f.listdir(streams=True, storages=False):\n"
      "  f.openstream(e).read(); n+=1\n"
      "print('ISSUES', issues, 'STREAMS', n)\n"
      "sys.exit(1 if issues or n==0 else 0)\n";
  return run({"/usr/bin/python3", "-c", script, path.string()});
}

// Every problem the sequence checker finds in the file's timeline slots,
// one sentence each, empty for a sound file:
//  - every component has a Length, none negative;
//  - a Transition stands between two segments and is no longer than either;
//  - two transitions around one segment do not overlap inside it;
//  - a Sequence's Length is its segments minus its transitions, and a slot's
//    sequence has the length of everything in it.
// Sequences nested in operation groups are checked too.
std::vector<std::string> check_sequences(const fs::path& aaf_path);

// A Live Set written by hand: tracks of clips, saved as a gzip file.
struct ClipFixture {
  double start = 0;  // beats
  double end = 1;
  std::string path = "/media/take.wav";
  std::string name = "c";
  double fade_in = 0;  // seconds (the clips are unwarped)
  double fade_out = 0;
  double loop_start = 0;  // seconds into the file at the clip start
  double start_relative = 0;
  bool crossfade_in = false;
  bool disabled = false;
  double gain = 1.0;
  std::string color{};
  std::string extra{};  // more children of the AudioClip
  bool unopened = false;  // the sample reference the import writes until Live saves the set
  // The file's length and rate as the sample reference records them.
  std::string default_duration = "480000";
  std::string default_sample_rate = "48000";
  std::optional<double> loop_end{};  // seconds: the loop is on and ends there
};

struct TrackFixture {
  std::string name{};
  std::vector<ClipFixture> clips{};
  bool on = true;
  double pan = 0;
  double volume = 1;
  std::string color{};
  std::string group_id = "-1";
  std::string id{};     // the track's Id; "" numbers it by position
  std::string extra{};  // more envelopes of the track
  bool group = false;   // a GroupTrack instead of an AudioTrack
};

struct SetFixture {
  std::vector<TrackFixture> tracks{};
  double tempo = 120;
  std::vector<std::pair<double, std::string>> locators{};  // beats, name
  std::string extra{};  // more children of the LiveSet
};

std::string set_xml(const SetFixture& fixture);
fs::path write_set(const fs::path& path, const SetFixture& fixture);

// The lines emitted while `body` runs.
template <class Body>
std::vector<std::string> captured(Body&& body) {
  std::vector<std::string> lines;
  SinkRedirect redirect([&](std::string_view line) { lines.emplace_back(line); });
  body();
  return lines;
}

// A volume or pan envelope for the target Id, as Live stores it under a
// track's AutomationEnvelopes.
std::string envelope_xml(const std::string& target_id, const std::vector<std::pair<double, double>>& points,
                         double initial);

}  // namespace velmora::testing
