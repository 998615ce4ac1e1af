// Helpers shared by the Live Set tests: gzip data written independently of
// the code under test and the corpus sets (beside the shared test support).
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/support.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Deflated `content` made by zlib itself: a gzip member with the default
// window bits 16 + 15, raw deflate data with -15. `flush` Z_FULL_FLUSH ends
// the data unfinished, at a byte boundary, with nothing left to refer back
// to (copies of it follow one another as valid deflate data).
inline std::string deflate_bytes(const std::string& content, int level, int window_bits, int flush = Z_FINISH) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, content.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, flush);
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

inline fs::path corpus_als_dir() { return test_support::corpus_path("als"); }

// Every Live Set of the corpus, in name order.
inline std::vector<fs::path> corpus_sets() { return test_support::corpus_files("als", ".als"); }

inline fs::path corpus_set(const std::string& name) { return corpus_als_dir() / name; }

// A tree from XML text (as a loaded set would be).
inline pugi::xml_document xml(const std::string& text) { return parse_als_xml(text, "test"); }

}  // namespace velmora::testing
