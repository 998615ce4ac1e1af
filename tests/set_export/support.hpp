// Helpers shared by the export tests (beside the shared test support and the
// Live Set tests' corpus list): hand-written Live Sets and media, running a
// program, and the sequence checker that every exported composition must
// pass.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/live_set/test_util.hpp"
#include "tests/support/support.hpp"
#include "velmora/core/core.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

// A 16-bit WAV of `seconds` of silence at 48 kHz.
inline void write_wav(const fs::path& path, int seconds, std::uint16_t channels = 2) {
  const std::uint32_t block = 2u * channels;
  const std::uint32_t data = static_cast<std::uint32_t>(seconds) * 48000 * block;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(48000);
  u32(48000 * block);
  u16(static_cast<std::uint16_t>(block));
  u16(16);
  out.write("data", 4);
  u32(data);
  const std::string zeros(data, '\0');
  out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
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

// One arrangement clip of a corpus set as its own XML places it, from the
// list beside the set (clips/<set>.tsv; how it was read is in the corpus
// index): track name (empty for Live 8), start, length and the media
// position heard at the start in samples at 48 kHz, and the file as the set
// records it.
struct WrittenClip {
  std::string track;
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::int64_t in = 0;
  std::string file;
};

inline std::vector<WrittenClip> written_down_clips(const std::string& set) {
  const fs::path list = corpus_set("clips/" + fs::path(set).stem().string() + ".tsv");
  std::ifstream in(list);
  if (!in) throw std::runtime_error("cannot read " + list.string());
  std::vector<WrittenClip> clips;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with("#")) continue;
    std::vector<std::string> cells;
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      cells.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    if (cells.size() != 5) throw std::runtime_error("not five cells in " + list.string() + ": " + line);
    clips.push_back({cells[0], std::stoll(cells[1]), std::stoll(cells[2]), std::stoll(cells[3]), cells[4]});
  }
  return clips;
}

// The corpus set L10.1.7_ununu_a laid out below `dir` as its repository
// holds it ("res/project/a Project/a.als", its two AIFF files in "res/a/d"),
// saved with the template's placeholder as every recorded media length.
// Returns the set's path.
inline fs::path moved_ununu_set(const fs::path& dir) {
  const fs::path set = dir / "res/project/a Project/a.als";
  fs::create_directories(set.parent_path());
  pugi::xml_document doc = load_als(corpus_set("L10.1.7_ununu_a.als"));
  for (pugi::xml_node n : find_all_path(doc.document_element(), ".//SampleRef/DefaultDuration")) {
    n.attribute("Value").set_value(VELMORA_SKELETON_DUR);
  }
  save_als(doc, set);
  fs::create_directories(dir / "res/a/d");
  for (const char* name : {"drum.aif", "audio.aif"}) {
    fs::copy_file(corpus_set("media/ununu_drum.aif"), dir / "res/a/d" / name);
  }
  return set;
}

// A copy of the Live 10 set at `set` saved at `where` as Live 10 on Windows
// writes its references: each clip's file as `windows_folder` + "\\" + its
// name, UTF-16 in `Data`; the relative paths stay.
inline fs::path windows_copy(const fs::path& set, const fs::path& where, const std::string& windows_folder) {
  pugi::xml_document doc = load_als(set);
  for (pugi::xml_node ref : find_all_path(doc.document_element(), ".//SampleRef/FileRef")) {
    const std::string path = windows_folder + "\\" + ref.child("Name").attribute("Value").value();
    std::string hex;
    for (const char c : path) hex += fmt::format("{:02X}00", static_cast<unsigned char>(c));
    ref.child("Data").text().set((hex + "0000").c_str());
  }
  fs::create_directories(where.parent_path());
  save_als(doc, where);
  return where;
}

}  // namespace velmora::testing
