// Helpers shared by the Live Set tests: temporary folders, raw files, gzip
// data written independently of the code under test, and the corpus.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/live_set/live_set.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velmora-live-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Deflated `content` made by zlib itself: a gzip member with the default
// window bits 16 + 15, raw deflate data with -15.
inline std::string deflate_bytes(const std::string& content, int level, int window_bits) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, content.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// One gzip member of `content`, made by zlib's own gzip writer.
inline std::string gzip_bytes(const std::string& content, int level = 6) {
  return deflate_bytes(content, level, 16 + MAX_WBITS);
}

inline fs::path write_gzip(const fs::path& path, const std::string& content) {
  write_file(path, gzip_bytes(content));
  return path;
}

inline fs::path corpus_als_dir() { return fs::path(VELMORA_CORPUS_DIR) / "als"; }

// Every Live Set of the corpus, in name order.
inline std::vector<fs::path> corpus_sets() {
  std::vector<fs::path> sets;
  for (const auto& entry : fs::directory_iterator(corpus_als_dir())) {
    if (entry.path().extension() == ".als") sets.push_back(entry.path());
  }
  std::sort(sets.begin(), sets.end());
  return sets;
}

inline fs::path corpus_set(const std::string& name) { return corpus_als_dir() / name; }

// A tree from XML text (as a loaded set would be).
inline pugi::xml_document xml(const std::string& text) { return parse_als_xml(text, "test"); }

}  // namespace velmora::testing
