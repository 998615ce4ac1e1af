// Helpers shared by the compound-file tests (beside the shared test support):
// running the independent readers (python3-olefile, gsf) and listing a
// file's tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/cfb/cfb.hpp"
#include "tests/support/support.hpp"

namespace velmora::cfb::test {

namespace fs = std::filesystem;

using test_support::TempDir;
using test_support::write_file;

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string output;  // standard output and standard error
};
// Runs a program from an argument vector (no shell) and collects its output.
RunResult run(const std::vector<std::string>& argv);

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);
// A class id in the text form python3-olefile prints ("" when all zero).
std::string clsid_text(const Clsid& clsid);

// The tree as python3-olefile lists it: one line per storage and stream,
// "kind<TAB>path<TAB>size<TAB>clsid<TAB>crc32", sorted.
struct Listing {
  bool failed = false;
  std::string failure;
  std::vector<std::string> issues;
  std::string root_clsid;
  std::vector<std::string> lines;
};
Listing list_with_reader(const Reader& reader);  // reads every stream in chunks
// With `content` false, stream content is not read (for files of gigabytes).
std::map<std::string, Listing> list_with_olefile(const std::vector<fs::path>& files, bool content = true);

// A plain, trusting parse of a file's tables, written apart from the reader:
// tests use it to check what the writer laid out and to find the bytes to
// damage in hostile-input tests.
struct RawFile {
  explicit RawFile(const fs::path& path);

  std::uint64_t file_size = 0;
  std::uint32_t sector_size = 0;
  std::vector<std::uint8_t> header;  // the first 512 bytes
  std::vector<std::uint32_t> fat_sectors, difat_sectors, fat, directory_sectors, minifat_sectors, minifat;
  std::vector<std::vector<std::uint8_t>> entries;  // 128 bytes each

  std::uint32_t header32(std::size_t offset) const;
  static std::uint32_t entry32(const std::vector<std::uint8_t>& entry, std::size_t offset);
  std::uint64_t sector_offset(std::uint32_t sector) const { return (std::uint64_t{sector} + 1) * sector_size; }
  std::uint64_t fat_entry_offset(std::uint32_t sector) const;
  std::uint64_t minifat_entry_offset(std::uint32_t mini_sector) const;
  std::uint64_t entry_offset(std::uint32_t id) const;
  // The sectors of the chain that starts at `first`, up to ENDOFCHAIN.
  std::vector<std::uint32_t> chain(std::uint32_t first) const;
};

// Overwrites bytes of a file in place.
void patch32(const fs::path& path, std::uint64_t offset, std::uint32_t value);
void patch64(const fs::path& path, std::uint64_t offset, std::uint64_t value);

}  // namespace velmora::cfb::test
