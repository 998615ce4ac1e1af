// Helpers shared by the Premiere XML tests: a temporary folder, small
// documents written to it, and the corpus.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "velmora/premiere_xml/premiere_xml.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

inline fs::path xmeml_corpus(const std::string& name) { return fs::path(VELMORA_CORPUS_DIR) / "xmeml" / name; }

inline Rational R(long long n, long long d = 1) { return Rational::of(n, d); }

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velmora-xmeml-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `text` as the file `name` and returns its path.
  fs::path write(const std::string& name, const std::string& text) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  fs::path path_;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A document with one sequence at `timebase` whose audio holds `tracks`
// (the inner XML of each <track>).
inline std::string sequence_xml(const std::string& audio_tracks, const std::string& extra = "",
                                const std::string& rate = "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>") {
  return "<?xml version=\"1.0\"?>\n<xmeml version=\"4\"><sequence id=\"s\">" + rate + "<media><audio>" + audio_tracks +
         "</audio></media>" + extra + "</sequence></xmeml>";
}

}  // namespace velmora::testing
