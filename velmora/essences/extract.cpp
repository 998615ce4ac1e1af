// Extraction of the audio embedded in an AAF file: each essence data stream
// becomes a WAV or AIFF file of its own, streamed block by block.
#include <fmt/format.h>

#include <limits>
#include <optional>
#include <vector>

#include "velmora/essences/detail.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// A descriptor property as a whole number (any fraction dropped toward zero),
// or nullopt when it is missing or cannot be read as a number.
std::optional<std::int64_t> whole_property(const aaf::Object& descriptor, std::string_view property) {
  // An unreadable property reads as missing.
  const aaf::Value v = descriptor.get_or<aaf::Value>(property, {});
  if (const std::int64_t* i = v.get_if<std::int64_t>()) return *i;
  if (const aaf::StoredRational* r = v.get_if<aaf::StoredRational>()) {
    if (r->den == 0) return std::nullopt;
    return static_cast<std::int64_t>(r->num) / r->den;  // C++ division truncates toward zero
  }
  return std::nullopt;
}

// The format the header in a WAVE or AIFC descriptor's Summary states; an
// unreadable Summary states nothing.
essences_internal::SummaryFormat summary_format(const aaf::Object& descriptor) {
  if (!descriptor) return {};
  if (const auto summary = descriptor.get_or<std::optional<aaf::Bytes>>("Summary", std::nullopt)) {
    return essences_internal::parse_summary(*summary);
  }
  return {};
}

// The format a sound descriptor states in properties of its own.
essences_internal::SummaryFormat property_format(const aaf::Object& descriptor) {
  if (!descriptor) return {};
  essences_internal::SummaryFormat stated;
  stated.sample_rate = whole_property(descriptor, "AudioSamplingRate");
  stated.channels = whole_property(descriptor, "Channels");
  stated.bits = whole_property(descriptor, "QuantizationBits");
  stated.block = whole_property(descriptor, "BlockAlign");
  return stated;
}

}  // namespace

namespace essences_internal {

PcmParams descriptor_pcm_params(const aaf::Object& descriptor) {
  PcmParams params;
  if (!descriptor) return params;
  // WAVE and AIFC descriptors carry no Channels or QuantizationBits: the file
  // header in their Summary states them.
  const SummaryFormat own = property_format(descriptor);
  const SummaryFormat summary = summary_format(descriptor);
  // AudioSamplingRate is the audio's own rate, and so is the Summary's; the
  // file descriptor's SampleRate is the essence's edit rate, which equals it
  // for every producer seen but is not bound to.
  params.sample_rate = own.sample_rate.value_or(
      summary.sample_rate.value_or(whole_property(descriptor, "SampleRate").value_or(params.sample_rate)));
  params.channels = own.channels.value_or(summary.channels.value_or(params.channels));
  params.bits = own.bits.value_or(summary.bits.value_or(params.bits));
  return params;
}

}  // namespace essences_internal

namespace {

// Whether an essence's samples are described as sound: every rate, channel
// count, sample size and frame size that its descriptor, the header in the
// descriptor's Summary and the header its data begins with (`data_head`, for
// RIFF and FORM data) state is above zero, and where more than one states it
// they agree; raw samples (`raw`) also get a rate, channels and bits that a
// WAV header (an AIFF-C header when `aifc`) can hold. Audio described
// otherwise is no sound a player opens: the clips that play it stay offline,
// as if its file were missing.
bool describes_sound(const aaf::Object& descriptor, std::span<const std::uint8_t> data_head, bool raw, bool aifc) {
  using essences_internal::SummaryFormat;
  const std::array<SummaryFormat, 3> stated = {property_format(descriptor), summary_format(descriptor),
                                               raw ? SummaryFormat{} : essences_internal::parse_summary(data_head)};
  for (std::optional<std::int64_t> SummaryFormat::*field :
       {&SummaryFormat::sample_rate, &SummaryFormat::channels, &SummaryFormat::bits, &SummaryFormat::block}) {
    std::optional<std::int64_t> seen;
    for (const SummaryFormat& s : stated) {
      const std::optional<std::int64_t>& value = s.*field;
      if (!value) continue;
      if (*value <= 0 || (seen && *seen != *value)) return false;
      seen = value;
    }
  }
  if (!raw) return true;
  const essences_internal::PcmParams p = essences_internal::descriptor_pcm_params(descriptor);
  return p.sample_rate > 0 && p.channels > 0 && p.bits > 0 && essences_internal::header_holds(p, aifc);
}

using essences_internal::CHUNK;

// How much of a RIFF or FORM stream is searched for its format chunk: the
// headers editors write put it within the first few kilobytes, after a
// bext or JUNK chunk at most.
constexpr std::size_t HEAD_BYTES = 65536;

bool is_audio_descriptor(std::string_view dname) {
  if (dname.empty()) return true;  // essence without a descriptor is extracted
  return dname == "WAVEDescriptor" || dname == "AIFCDescriptor" || dname == "PCMDescriptor" ||
         dname == "SoundDescriptor" || dname.find("Sound") != std::string_view::npos ||
         dname.find("PCM") != std::string_view::npos;
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && ascii_lower(s.substr(s.size() - suffix.size())) == suffix;
}

// The base name of an essence's file: the mob's name made safe, without one
// trailing audio extension (the right one is added again).
std::string base_name(const aaf::Object& mob, std::size_t index) {
  const std::string fallback = fmt::format("essence_{:03}", index);
  const std::optional<std::string> name = mob ? mob.get<std::string>("Name") : std::nullopt;
  const std::string safe = essences_internal::safe_name(name, fallback);
  std::string_view base = safe;
  for (std::string_view ext : {".wav", ".aif", ".aiff", ".aifc"}) {
    if (ends_with_nocase(base, ext)) {
      base.remove_suffix(ext.size());
      break;
    }
  }
  // "take.wav" leaves "take"; ".wav" alone would leave a bare extension.
  return base.empty() ? essences_internal::safe_name(std::nullopt, fallback) : std::string(base);
}

// Reads until `out` is full or the stream ends; returns the count.
std::size_t read_full(aaf::StreamReader& stream, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::size_t n = stream.read(out.subspan(filled));
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

// The AAF file opened once more for the kernel's copy of essence bytes;
// nullopt when it cannot be (the streams are then copied through a buffer).
std::optional<files::InputFile> open_source(const fs::path& path) {
  try {
    return files::open_input(path);
  } catch (const files::InputError&) {
    return std::nullopt;
  }
}

// Copies the rest of the stream; returns the count. A stream kept in runs of
// whole sectors of the file (sample data) is copied by the kernel run by
// run; others in blocks of CHUNK bytes.
std::uint64_t copy_rest(aaf::StreamReader& stream, essences_internal::NewFile& out, std::vector<std::uint8_t>& buffer,
                        const std::optional<files::InputFile>& source) {
  std::uint64_t copied = 0;
  if (source) {
    const std::vector<cfb::Extent> extents = stream.extents();
    if (!extents.empty()) {
      for (const cfb::Extent& e : extents) {
        const std::uint64_t n = out.copy_from(*source, e.offset, e.length);
        copied += n;
        if (n < e.length) break;  // the file ended early: the caller reports it
      }
      stream.seek(stream.size());
      return copied;
    }
  }
  for (;;) {
    const std::size_t n = stream.read(buffer);
    if (n == 0) return copied;
    out.write(std::span(buffer).first(n));
    copied += n;
  }
}

// The output folder's names: those already in it count as taken, so that no
// file of the user's is written over or shadowed by a differently cased name.
essences_internal::NameRegister names_in(const fs::path& dir) {
  essences_internal::NameRegister names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.take(essences_internal::utf8(it->path().filename()));
  }
  if (ec) throw Error(fmt::format("Could not list the folder {}: {}", essences_internal::utf8(dir), ec.message()));
  return names;
}

// A new file meant for the first free name base + ext (base_1 + ext, ...);
// `next` gives the name after it, should that be taken by the time the file
// is complete. Names taken in the register and names that exist on disk are
// both passed over.
struct UniqueName {
  const fs::path& dir;
  essences_internal::NameRegister& names;
  const std::string& base;
  std::string_view ext;

  fs::path next() const {
    for (;;) {
      const std::string name = names.first_free(base, ext);
      names.take(name);
      const fs::path path = dir / essences_internal::path_from_utf8(name);
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(path, ec))) return path;
    }
  }
};

// The header that raw samples get: WAV, or AIFF-C under an AIFC descriptor,
// whose samples are big-endian (or as the Summary's compression type says).
std::vector<std::uint8_t> raw_header(const aaf::Object& desc, bool aifc, std::uint64_t data_size,
                                     const fs::path& dst) {
  const essences_internal::PcmParams p = essences_internal::descriptor_pcm_params(desc);
  try {
    if (aifc) {
      const std::array<char, 4> compression =
          summary_format(desc).compression.value_or(std::array<char, 4>{'N', 'O', 'N', 'E'});
      const auto h = essences_internal::aifc_header(data_size, p.sample_rate, p.channels, p.bits, compression);
      return {h.begin(), h.end()};
    }
    const auto h = essences_internal::wav_header(data_size, p.sample_rate, p.channels, p.bits);
    return {h.begin(), h.end()};
  } catch (const Error& e) {
    throw Error(fmt::format("The embedded audio for {} cannot be extracted. {}", essences_internal::utf8(dst.filename()),
                            e.what()));
  }
}

}  // namespace

EmbeddedEssences extract_embedded_essences(const fs::path& aaf_path, const fs::path& out_dir) {
  // The file is closed on every way out.
  return at_boundary([&] { return extract_embedded_essences(aaf::File::open(aaf_path), out_dir); });
}

EmbeddedEssences extract_embedded_essences(const aaf::File& file, const fs::path& out_dir) {
  EmbeddedEssences result;
  const std::vector<aaf::Object> essences = file.essence_data();
  if (essences.empty()) return result;
  // A failure part-way takes back the files already written: an import
  // that fails leaves nothing of its own behind.
  struct TakeBack {
    const std::vector<fs::path>& files;
    bool done = false;
    ~TakeBack() {
      if (done) return;
      std::error_code ec;
      for (const fs::path& f : files) fs::remove(f, ec);
    }
  } take_back{result.files};

  essences_internal::create_folder(out_dir);
  essences_internal::NameRegister names = names_in(out_dir);
  std::vector<std::uint8_t> buffer(CHUNK);
  // The start of each stream: RIFF and FORM data state their format in the
  // chunks it holds.
  std::vector<std::uint8_t> head_buffer(HEAD_BYTES);
  const std::optional<files::InputFile> source = open_source(file.path());

  // The audio among the essences, known first so that progress can say
  // "file 3 of 12".
  struct Audio {
    std::size_t index;
    std::optional<aaf::MobId> mob_id;
    aaf::Object mob, desc;
    std::string dname;
  };
  std::vector<Audio> audio;
  for (std::size_t i = 0; i < essences.size(); ++i) {
    const std::optional<aaf::MobId> mob_id = essences[i].get<aaf::MobId>("MobID");
    const aaf::Object mob = mob_id ? file.mob(*mob_id) : aaf::Object();
    const aaf::Object desc = mob ? mob.object("EssenceDescription") : aaf::Object();
    std::string dname = desc ? desc.class_name() : std::string();
    if (is_audio_descriptor(dname)) audio.push_back({i, mob_id, mob, desc, std::move(dname)});
  }

  for (std::size_t n = 0; n < audio.size(); ++n) {
    const auto& [i, mob_id, mob, desc, dname] = audio[n];
    const aaf::Object& essence = essences[i];
    emit_progress({"Extracting embedded audio", "media file", n + 1, audio.size()});

    // An essence data object without its Data stream holds no bytes.
    const std::unique_ptr<aaf::StreamReader> stream = essence.stream("Data");
    const std::span<const std::uint8_t> head(head_buffer.data(), stream ? read_full(*stream, head_buffer) : 0);
    const auto starts_with = [&](std::string_view tag) {
      return head.size() >= 4 && std::equal(tag.begin(), tag.end(), head.begin(),
                                            [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    const bool is_riff = starts_with("RIFF");
    const bool is_form = starts_with("FORM");
    // Raw samples under an AIFC descriptor are AIFF samples: they get an
    // AIFF-C header, as a WAV header would misread their byte order.
    const bool raw_aifc = !is_riff && !is_form && dname == "AIFCDescriptor";
    const std::string_view ext = (is_form || raw_aifc) ? ".aif" : ".wav";
    if (!describes_sound(desc, head, !is_riff && !is_form, raw_aifc)) continue;

    const std::string base = base_name(mob, i);
    const UniqueName unique{out_dir, names, base, ext};
    essences_internal::NewFile out = essences_internal::NewFile::create(unique.next());
    if (is_riff || is_form) {
      out.write(head);
      if (stream) copy_rest(*stream, out, buffer, source);
    } else {
      // The stream states its length, so the header goes first and the
      // samples follow block by block, whatever their size.
      const std::uint64_t data_size = stream ? stream->size() : 0;
      out.write(raw_header(desc, raw_aifc, data_size, out.target()));
      out.write(head);
      const std::uint64_t copied = head.size() + (stream ? copy_rest(*stream, out, buffer, source) : 0);
      if (copied != data_size) {
        throw Error(fmt::format("The embedded audio for {} ended after {} of its {} bytes.",
                                essences_internal::utf8(out.target().filename()), copied, data_size));
      }
    }
    const fs::path dst = out.commit([&] { return unique.next(); });
    result.files.push_back(dst);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(dst, ec);
    if (ec) throw Error(fmt::format("Could not read the size of {}: {}", essences_internal::utf8(dst), ec.message()));
    result.total += size;
    if (mob) result.extracted[*mob_id] = dst;
  }
  take_back.done = true;
  return result;
}

std::size_t count_embedded_essences(const fs::path& aaf_path) {
  return at_boundary([&] { return aaf::File::open(aaf_path).essence_data().size(); });
}

}  // namespace velmora
