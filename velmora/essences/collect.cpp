// Copying referenced media into a collection folder: audio and video only,
// told by their first bytes, each copy put in place whole.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {

namespace {

bool bytes_at(std::span<const std::uint8_t> b, std::size_t at, std::span<const std::uint8_t> want) {
  return at + want.size() <= b.size() && std::equal(want.begin(), want.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

bool text_at(std::span<const std::uint8_t> b, std::size_t at, std::string_view want) {
  return bytes_at(b, at, std::span(reinterpret_cast<const std::uint8_t*>(want.data()), want.size()));
}

bool text_at_any(std::span<const std::uint8_t> b, std::size_t at, std::initializer_list<std::string_view> wants) {
  return std::any_of(wants.begin(), wants.end(), [&](std::string_view w) { return text_at(b, at, w); });
}

// An ISO base media (MP4, M4A, 3GP) or QuickTime file starts with a box:
// a 32-bit size (1: a 64-bit size follows; 0: to the end of the file) and a
// type. Old QuickTime files start with the movie or its data, or padding.
bool starts_with_media_box(std::span<const std::uint8_t> b) {
  if (b.size() < 8) return false;
  const std::uint32_t size = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  if (size != 0 && size != 1 && size < 8) return false;
  return text_at_any(b, 4, {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"});
}

// An MPEG audio frame header (MP3, MP2): the 11-bit sync, a version and
// layer that exist, and a bit rate and sample rate that are not reserved.
bool starts_with_mpeg_audio_frame(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  const int version = (b[1] >> 3) & 3;
  const int layer = (b[1] >> 1) & 3;
  const int bitrate = b[2] >> 4;
  const int rate = (b[2] >> 2) & 3;
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

// AAC in ADTS frames: the 12-bit sync with layer 0.
bool starts_with_adts_frame(std::span<const std::uint8_t> b) {
  return b.size() >= 7 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0;
}

// An MXF file's header partition pack (its key), after a run-in of at most
// 64 KiB.
bool holds_mxf_header(std::span<const std::uint8_t> b) {
  static constexpr std::array<std::uint8_t, 13> kPartitionKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                                                 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
  const std::size_t last_start = std::min<std::size_t>(b.size(), 65536 + 1);
  for (std::size_t at = 0; at < last_start; ++at) {
    if (b[at] == 0x06 && bytes_at(b, at, kPartitionKey)) return true;
  }
  return false;
}

// MPEG transport packets of 188 bytes, each starting with 0x47.
bool holds_transport_stream(std::span<const std::uint8_t> b) {
  return b.size() >= 3 * 188 && b[0] == 0x47 && b[188] == 0x47 && b[376] == 0x47;
}

}  // namespace

bool is_media_content(std::span<const std::uint8_t> head) {
  const auto& b = head;
  if (text_at_any(b, 0, {"RIFF", "RIFX", "RF64", "BW64"}) && text_at_any(b, 8, {"WAVE", "AVI "})) return true;
  static constexpr std::array<std::uint8_t, 16> kWave64 = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                                           0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  if (bytes_at(b, 0, kWave64)) return true;
  if (text_at(b, 0, "FORM") && text_at_any(b, 8, {"AIFF", "AIFC"})) return true;
  if (text_at_any(b, 0, {"fLaC", "OggS", "caff", ".snd"})) return true;
  static constexpr std::array<std::uint8_t, 4> kMatroska = {0x1A, 0x45, 0xDF, 0xA3};
  if (bytes_at(b, 0, kMatroska)) return true;
  if (text_at(b, 0, "ID3") && b.size() >= 10 && b[3] != 0xFF && b[4] != 0xFF) return true;
  if (starts_with_mpeg_audio_frame(b) || starts_with_adts_frame(b)) return true;
  static constexpr std::array<std::uint8_t, 2> kAc3 = {0x0B, 0x77};
  if (bytes_at(b, 0, kAc3)) return true;
  static constexpr std::array<std::uint8_t, 4> kProgramStream = {0x00, 0x00, 0x01, 0xBA};
  if (bytes_at(b, 0, kProgramStream)) return true;
  return starts_with_media_box(b) || holds_transport_stream(b) || holds_mxf_header(b);
}

std::filesystem::path CollectionNames::next(std::string_view file_name) const {
  const auto [stem, ext] = split_extension(file_name);
  return folder_ / utf8::to_path(first_free_stem(stem, [&, ext = ext](const std::string& s) {
                                    const std::string name = s + ext;
                                    std::error_code ec;
                                    return !kept_.contains(essences_internal::case_fold(name)) &&
                                           !std::filesystem::exists(
                                               std::filesystem::symlink_status(folder_ / utf8::to_path(name), ec));
                                  }) + ext);
}

void CollectionNames::keep(const std::filesystem::path& copy) {
  kept_.insert(essences_internal::case_fold(utf8::from_path(copy.filename())));
}

namespace {

// What a name that is no regular file stands for, as a report names it; a
// regular file or nothing there gives nothing.
std::optional<std::string_view> special_file_kind(const std::filesystem::path& path) {
  std::error_code ec;
  switch (std::filesystem::status(path, ec).type()) {
    case std::filesystem::file_type::regular:
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::none:
      return std::nullopt;
    case std::filesystem::file_type::directory: return "a folder";
    case std::filesystem::file_type::fifo: return "a FIFO";
    case std::filesystem::file_type::character: return "a character device";
    case std::filesystem::file_type::block: return "a block device";
    case std::filesystem::file_type::socket: return "a socket";
    default: return "a special file";
  }
}

}  // namespace

CollectedMedia collect_media_file(const std::filesystem::path& source,
                                  const std::function<std::filesystem::path()>& next_name,
                                  const std::function<void(std::uint64_t size)>& starting) {
  CollectedMedia result;
  // Told apart before anything is opened: opening a FIFO or a device may
  // wait, or act.
  if (const auto kind = special_file_kind(source)) {
    result.reason = "is " + std::string(*kind) + ", not an audio or video file";
    return result;
  }
  try {
    const files::InputFile in = files::open_input(source);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), MEDIA_HEAD_BYTES)));
    head.resize(in.read_at(0, head));
    if (!is_media_content(head)) {
      result.outcome = CollectedMedia::Outcome::not_media;
      result.reason = "is not an audio or video file";
      return result;
    }
    if (starting) starting(in.size());
    for (;;) {
      const std::filesystem::path copy = next_name();
      try {
        if (!files::copy_new_file(in, copy)) continue;  // taken meanwhile: the next name
      } catch (const files::InputError&) {
        throw;
      } catch (const files::Error& e) {
        throw Error(fmt::format("The copy {} of {} could not be written: {}.",
                                printable_path(copy), printable_path(source), e.what()));
      }
      result.outcome = CollectedMedia::Outcome::copied;
      result.copy = copy;
      result.bytes = in.size();
      return result;
    }
  } catch (const files::InputError& e) {
    result.outcome = CollectedMedia::Outcome::unusable;
    result.reason = "could not be read (" + std::string(e.what()) + ")";
    return result;
  }
}

}  // namespace velmora
