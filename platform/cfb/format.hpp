// Layout constants and small helpers shared by the compound-file reader and
// writer. Internal to platform/cfb.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace velmora::cfb::internal {

// Sector-chain markers (FAT and mini FAT entries).
inline constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
// Directory links.
inline constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

inline constexpr std::array<std::uint8_t, 8> kSignature{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr std::uint32_t kHeaderSize = 512;
inline constexpr std::uint32_t kHeaderDifatSlots = 109;
inline constexpr std::uint32_t kDirEntrySize = 128;
inline constexpr std::uint32_t kMiniSectorSize = 64;
inline constexpr std::uint32_t kMiniStreamCutoff = 4096;
inline constexpr std::size_t kMaxNameUnits = 31;  // UTF-16 code units, without the NUL

// Header field offsets.
namespace header {
inline constexpr std::size_t clsid = 8;
inline constexpr std::size_t minor_version = 24;
inline constexpr std::size_t major_version = 26;
inline constexpr std::size_t byte_order = 28;
inline constexpr std::size_t sector_shift = 30;
inline constexpr std::size_t mini_sector_shift = 32;
inline constexpr std::size_t directory_sectors = 40;
inline constexpr std::size_t fat_sectors = 44;
inline constexpr std::size_t first_directory = 48;
inline constexpr std::size_t transaction = 52;
inline constexpr std::size_t mini_cutoff = 56;
inline constexpr std::size_t first_mini_fat = 60;
inline constexpr std::size_t mini_fat_sectors = 64;
inline constexpr std::size_t first_difat = 68;
inline constexpr std::size_t difat_sectors = 72;
inline constexpr std::size_t difat = 76;
}  // namespace header

// Directory entry field offsets.
namespace dirent {
inline constexpr std::size_t name = 0;
inline constexpr std::size_t name_length = 64;
inline constexpr std::size_t type = 66;
inline constexpr std::size_t colour = 67;
inline constexpr std::size_t left = 68;
inline constexpr std::size_t right = 72;
inline constexpr std::size_t child = 76;
inline constexpr std::size_t clsid = 80;
inline constexpr std::size_t start = 116;
inline constexpr std::size_t size = 120;
}  // namespace dirent

inline constexpr std::uint8_t kRed = 0;
inline constexpr std::uint8_t kBlack = 1;

// The sector that holds file offset 0x7FFFFF00 (the range-lock sector) is
// never allocated, so that files over 2 GiB stay valid.
inline constexpr std::uint32_t range_lock_sector(std::uint32_t sector_size) {
  return static_cast<std::uint32_t>(0x7FFFFF00u / sector_size - 1);
}

// How many units of `unit` bytes hold `bytes` bytes.
inline constexpr std::uint64_t units_for(std::uint64_t bytes, std::uint64_t unit) {
  return bytes / unit + (bytes % unit != 0);
}

inline std::uint16_t load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load64(const std::uint8_t* p) {
  return load32(p) | (static_cast<std::uint64_t>(load32(p + 4)) << 32);
}
inline void store16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Entry names are UTF-16 in the file and UTF-8 in our interface. Unpaired
// surrogates read from a file become U+FFFD; invalid UTF-8 handed to the
// writer throws InvalidRequest.
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

// The order of siblings in a storage's tree: shorter names first, then the
// upper-cased names compared code unit by code unit.
int compare_names(std::u16string_view a, std::u16string_view b);
std::u16string upper_name(std::u16string_view name);
char16_t upper_unit(char16_t c);

}  // namespace velmora::cfb::internal
