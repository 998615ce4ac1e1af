/*
 * Supports the compound-file tests by running outside programs, listing a file's tree through our
 * reader or through a Python script into one sorted line format, and parsing a file's tables byte
 * by byte without the reader. RawFile's constructor works in a fixed order: the header, then FAT
 * sector numbers from the header and the DIFAT chain, then the FAT itself, and last the directory
 * and mini FAT chains. That order matters because chain() follows the already filled fat. patch32
 * and patch64 overwrite little-endian values in place so tests can damage chosen bytes.
 */
#include "test_util.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace velmora::cfb::test {

RunResult run(const std::vector<std::string>& argv) {
  const process::Result r = test_support::run_program(argv);
  // A negative exit code becomes -1, as the header promises. Standard error is appended after
  // standard output, so the two are not interleaved.
  return {r.exit_code >= 0 ? r.exit_code : -1, r.out + r.err};
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::string clsid_text(const Clsid& c) {
  // An all-zero id gives an empty clsid field in the listing lines.
  if (std::all_of(c.begin(), c.end(), [](std::uint8_t b) { return b == 0; })) return "";
  // The first three groups are printed byte-reversed and the last two in stored order, so bytes
  // 00..0F give 03020100-0504-0706-0809-0A0B0C0D0E0F.
  return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     c[3], c[2], c[1], c[0], c[5], c[4], c[7], c[6], c[8], c[9], c[10], c[11], c[12], c[13], c[14],
                     c[15]);
}

namespace {

void list_children(const Reader& reader, EntryId storage, const std::string& path, std::vector<std::string>& out) {
  for (const EntryId id : reader.children(storage)) {
    const Entry& e = reader.entry(id);
    // Children of the root appear without a leading slash.
    const std::string shown = path.empty() ? e.name : path + "/" + e.name;
    if (e.type == EntryType::storage) {
      // A storage has size 0 and "-" in place of a CRC, and its children are listed under its
      // path. Order does not matter here because list_with_reader sorts the lines afterwards.
      out.push_back(fmt::format("storage\t{}\t0\t{}\t-", shown, clsid_text(e.clsid)));
      list_children(reader, id, shown, out);
      continue;
    }
    // Odd-sized chunks cross sector and mini-sector boundaries.
    auto stream = reader.open_stream(id);
    std::vector<std::uint8_t> chunk(100003);
    uLong crc = ::crc32(0, nullptr, 0);
    // Reads until read() returns 0.
    for (std::size_t n; (n = stream->read(chunk)) > 0;) crc = ::crc32(crc, chunk.data(), static_cast<uInt>(n));
    out.push_back(fmt::format("stream\t{}\t{}\t{}\t{:08x}", shown, e.size, clsid_text(e.clsid), crc));
  }
}

}  // namespace

Listing list_with_reader(const Reader& reader) {
  Listing listing;
  listing.root_clsid = clsid_text(reader.root().clsid);
  list_children(reader, reader.root().id, "", listing.lines);
  std::sort(listing.lines.begin(), listing.lines.end());
  return listing;
}

std::map<std::string, Listing> list_with_olefile(const std::vector<fs::path>& files, bool content) {
  std::vector<std::string> argv{"/usr/bin/python3", VELMORA_SOURCE_DIR "/tests/cfb/olefile_list.py"};
  if (!content) argv.push_back("--sizes-only");
  for (const fs::path& f : files) argv.push_back(f.string());
  const RunResult result = run(argv);
  if (result.status != 0) throw std::runtime_error("olefile listing failed: " + result.output);
  std::map<std::string, Listing> listings;
  Listing* current = nullptr;
  std::istringstream in(result.output);
  // A "FILE<TAB>path" line opens that file's section. FAILED, ISSUE and ROOT set fields of that
  // section, and any other line is kept whole as a tree line.
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    const std::string head = line.substr(0, tab);
    const std::string rest = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (head == "FILE") {
      // operator[] creates the section, or reuses it if the path repeats.
      current = &listings[rest];
    } else if (!current) {
      throw std::runtime_error("unexpected olefile output: " + line);
    } else if (head == "FAILED") {
      current->failed = true;
      current->failure = rest;
    } else if (head == "ISSUE") {
      current->issues.push_back(rest);
    } else if (head == "ROOT") {
      current->root_clsid = rest;
    } else {
      current->lines.push_back(line);
    }
  }
  for (auto& [_, listing] : listings) std::sort(listing.lines.begin(), listing.lines.end());
  return listings;
}

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  // The top byte is shifted as uint32_t, since shifting it as int could reach the sign bit.
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::vector<std::uint8_t> read_at(std::ifstream& in, std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // Throws when the seek or read falls short, for example for a sector beyond the end of the file.
  if (!in) throw std::runtime_error("short read");
  return bytes;
}

std::vector<std::uint32_t> words(const std::vector<std::uint8_t>& bytes) {
  // Trailing bytes that do not fill a whole word are dropped.
  std::vector<std::uint32_t> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = le32(bytes.data() + 4 * i);
  return out;
}

}  // namespace

RawFile::RawFile(const fs::path& path) : file_size(fs::file_size(path)) {
  std::ifstream in(path, std::ios::binary);
  header = read_at(in, 0, 512);
  // The sector shift sits at header offset 30: a shift of 9 gives 512-byte sectors and 12 gives
  // 4096.
  sector_size = 1u << (header[30] | (header[31] << 8));
  const std::uint32_t per_sector = sector_size / 4;
  const std::uint32_t fat_count = header32(44);
  for (std::uint32_t i = 0; i < std::min(fat_count, 109u); ++i) fat_sectors.push_back(header32(76 + 4 * i));
  // Each DIFAT sector holds per_sector - 1 FAT sector numbers, and its last word links to the next
  // DIFAT sector. With 512-byte sectors and 320 FAT sectors, 109 come from the header and 211 from
  // two DIFAT sectors. The loop stops by count, not at an end marker.
  for (std::uint32_t next = header32(68); fat_sectors.size() < fat_count;) {
    difat_sectors.push_back(next);
    const auto difat = words(read_at(in, sector_offset(next), sector_size));
    for (std::uint32_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(difat[i]);
    next = difat[per_sector - 1];
  }
  for (const std::uint32_t s : fat_sectors) {
    const auto part = words(read_at(in, sector_offset(s), sector_size));
    fat.insert(fat.end(), part.begin(), part.end());
  }
  directory_sectors = chain(header32(48));
  for (const std::uint32_t s : directory_sectors) {
    const auto bytes = read_at(in, sector_offset(s), sector_size);
    for (std::size_t i = 0; i < sector_size / 128; ++i) entries.emplace_back(bytes.begin() + 128 * i, bytes.begin() + 128 * (i + 1));
  }
  // Offset 64 holds the mini FAT sector count. When it is zero, the start at offset 60 is not
  // followed.
  if (header32(64) != 0) minifat_sectors = chain(header32(60));
  for (const std::uint32_t s : minifat_sectors) {
    const auto part = words(read_at(in, sector_offset(s), sector_size));
    minifat.insert(minifat.end(), part.begin(), part.end());
  }
}

std::uint32_t RawFile::header32(std::size_t offset) const { return le32(header.data() + offset); }
std::uint32_t RawFile::entry32(const std::vector<std::uint8_t>& entry, std::size_t offset) {
  return le32(entry.data() + offset);
}

std::uint64_t RawFile::fat_entry_offset(std::uint32_t sector) const {
  // With 512-byte sectors there are 128 entries per FAT sector, so sector 200 maps to
  // fat_sectors[1] at byte 4 * 72 = 288.
  return sector_offset(fat_sectors.at(sector / (sector_size / 4))) + 4 * (sector % (sector_size / 4));
}
std::uint64_t RawFile::minifat_entry_offset(std::uint32_t mini_sector) const {
  return sector_offset(minifat_sectors.at(mini_sector / (sector_size / 4))) + 4 * (mini_sector % (sector_size / 4));
}
std::uint64_t RawFile::entry_offset(std::uint32_t id) const {
  // With 4096-byte sectors a directory sector holds 32 entries, so entry 5 is at byte 640 of
  // directory_sectors[0].
  return sector_offset(directory_sectors.at(id / (sector_size / 128))) + 128 * (id % (sector_size / 128));
}

std::vector<std::uint32_t> RawFile::chain(std::uint32_t first) const {
  std::vector<std::uint32_t> out;
  // The size bound ends a chain that loops, after fat.size() + 1 sectors. fat.at throws for a link
  // that points past the table.
  for (std::uint32_t s = first; s != 0xFFFFFFFE && out.size() <= fat.size(); s = fat.at(s)) out.push_back(s);
  return out;
}

namespace {
void patch(const fs::path& path, std::uint64_t offset, std::uint64_t value, int bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  // Writes the low byte first, as little-endian.
  for (int i = 0; i < bytes; ++i) f.put(static_cast<char>(value >> (8 * i)));
}
}  // namespace

void patch32(const fs::path& path, std::uint64_t offset, std::uint32_t value) { patch(path, offset, value, 4); }
void patch64(const fs::path& path, std::uint64_t offset, std::uint64_t value) { patch(path, offset, value, 8); }

}  // namespace velmora::cfb::test
