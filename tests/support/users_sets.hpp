// The corpus Live Sets as users carry them, for the tests of both exports:
// the clips each set's own XML places (the lists beside the sets), and the
// sets moved with their media or saved as if on Windows. Include only in
// tests that link the Live Set library.
#pragma once

#include <fmt/format.h>
#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/support.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora::test_support {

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

  // The file as a reader gives it back. A drive path ("C:/...") read from a
  // file URL ("file:///C:/...") is the path that URL names here
  // (url_path_here); a reader that keeps the path as written gives it as
  // it is.
  std::string file_as_read(bool from_url) const {
    if (from_url && file.size() > 1 && file[1] == ':') return url_path_here("/" + file);
    return file;
  }
};

// The corpus sets whose clips are written down beside them, in name order.
inline std::vector<std::string> written_down_sets() {
  std::vector<std::string> sets;
  for (const std::filesystem::path& list : corpus_files("als/clips", ".tsv")) {
    sets.push_back(list.stem().string() + ".als");
  }
  return sets;
}

inline std::vector<WrittenClip> written_down_clips(const std::string& set) {
  const std::filesystem::path list = corpus_path("als/clips") / (std::filesystem::path(set).stem().string() + ".tsv");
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

// The files of the corpus sets that clips reach past the end of (looped
// clips pulled out beyond their file, warped loops stretched past it, an
// mp3 clip a few samples longer than its file): the end of each at 48 kHz,
// from its sample reference in the set (DefaultDuration x 48000 /
// DefaultSampleRate, rounded down). Every export ends a clip there.
inline const std::map<std::string, std::int64_t>& file_ends() {
  static const std::map<std::string, std::int64_t> ends = {
      {"edsheeran-ateam-3.aif", 970106},  // 891285 at 44.1 kHz
      {"VFB2_02_Percussion_140bpm.wav", 82285},
      {"MM_percussion_loop_crushed_160.wav", 288004},
      {"OS_FA_125_Extra_Perc_Loop_2.wav", 368640},
      {"032_a.WAV", 207204},
      {"BOW_TO_MAURICE_FullKit_92_Fm.wav", 1001739},
      {"LUSH_synth_loop_chords_juno_160_Fm.wav", 576000},
      {"FE_120_C_HIGHSTRING_SIDECHAIN.wav", 384000},
      {"divineboys-v1.mp3", 57074574},  // 52437265 at 44.1 kHz
      {"Pink Noise - EDMtips.com.wav", 1498537},
      {"100_Bpm_-_Happy_Chords_progression_B_Minor.wav", 1209900},
      {"KA_LHV_95_vocal_scratch_made_it_Cm.wav", 485052},
      {"Beats By OJB - 123BPM.aif", 187317},
      {"PL_JU_92_Ride_Loop_Cookout.wav", 500869},
      {"Vinyl_Crackle_02.wav", 486165},
  };
  return ends;
}

// The corpus set L10.1.7_ununu_a laid out below `dir` as its repository
// holds it ("res/project/a Project/a.als", its two AIFF files in "res/a/d"),
// saved with the template's placeholder as every recorded media length.
// Returns the set's path.
inline std::filesystem::path moved_ununu_set(const std::filesystem::path& dir) {
  const std::filesystem::path set = dir / "res/project/a Project/a.als";
  std::filesystem::create_directories(set.parent_path());
  pugi::xml_document doc = load_als(corpus_path("als/L10.1.7_ununu_a.als"));
  for (pugi::xml_node n : find_all_path(doc.document_element(), ".//SampleRef/DefaultDuration")) {
    n.attribute("Value").set_value(VELMORA_SKELETON_DUR);
  }
  save_als(doc, set);
  std::filesystem::create_directories(dir / "res/a/d");
  for (const char* name : {"drum.aif", "audio.aif"}) {
    std::filesystem::copy_file(corpus_path("als/media/ununu_drum.aif"), dir / "res/a/d" / name);
  }
  return set;
}

// A copy of the Live 10 set at `set` saved at `where` as Live 10 on Windows
// writes its references: each clip's file as `windows_folder` + "\\" + its
// name, UTF-16 in `Data`; the relative paths stay.
inline std::filesystem::path windows_copy(const std::filesystem::path& set, const std::filesystem::path& where,
                                          const std::string& windows_folder) {
  pugi::xml_document doc = load_als(set);
  for (pugi::xml_node ref : find_all_path(doc.document_element(), ".//SampleRef/FileRef")) {
    const std::string path = windows_folder + "\\" + ref.child("Name").attribute("Value").value();
    std::string hex;
    for (const char c : path) hex += fmt::format("{:02X}00", static_cast<unsigned char>(c));
    ref.child("Data").text().set((hex + "0000").c_str());
  }
  std::filesystem::create_directories(where.parent_path());
  save_als(doc, where);
  return where;
}

}  // namespace velmora::test_support
