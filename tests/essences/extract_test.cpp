// Extraction of embedded essences from AAF files built for each case: which
// essences are written, their names, headers and bytes, the MobID map, the
// descriptor's PCM parameters, files already in the output folder, and
// failures that leave nothing half-written.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "support.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using essences_internal::descriptor_pcm_params;
using essences_internal::PcmParams;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::wav_fields;
using testing_support::WavFields;
using testing_support::write_file;

aaf::Bytes bytes_of(const std::string& s) { return aaf::Bytes(s.begin(), s.end()); }
std::string text_of(const aaf::Bytes& b) { return std::string(b.begin(), b.end()); }

// Deterministic sample bytes that never start with "RIFF" or "FORM".
aaf::Bytes samples(std::size_t n, std::uint32_t seed = 7) {
  aaf::Bytes out(n);
  for (std::uint8_t& b : out) {
    seed = seed * 1664525 + 1013904223;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  if (!out.empty()) out[0] = 0;
  return out;
}

// An AAF file being built with file source mobs and their essence data.
class EssenceAaf {
 public:
  explicit EssenceAaf(fs::path path) : path_(std::move(path)), f_(aaf::File::create(path_)) {}

  // A PCM descriptor with the frame size of its format, as far as its
  // 16-bit BlockAlign holds it.
  aaf::Object pcm(aaf::StoredRational rate, std::int64_t channels, std::int64_t bits) {
    aaf::Object d = f_.make("PCMDescriptor");
    d.set("SampleRate", rate);
    d.set("AudioSamplingRate", rate);
    d.set("Channels", channels);
    d.set("QuantizationBits", bits);
    d.set("BlockAlign", std::min<std::int64_t>(channels * ((bits + 7) / 8), 0xFFFF));
    d.set("AverageBPS", 0);
    d.set("Length", 0);
    return d;
  }
  // A WAVE or AIFC descriptor with the given Summary header.
  aaf::Object summarised(const char* cls, const aaf::Bytes& summary, aaf::StoredRational rate) {
    aaf::Object d = f_.make(cls);
    d.set("Summary", summary);
    d.set("SampleRate", rate);
    d.set("Length", 0);
    return d;
  }
  // A picture descriptor, or another class that is not audio.
  aaf::Object other(const char* cls) {
    aaf::Object d = f_.make(cls);
    if (std::string_view(cls) != "CDCIDescriptor") return d;
    d.set("ComponentWidth", 8);
    d.set("HorizontalSubsampling", 2);
    d.set("StoredWidth", 64);
    d.set("StoredHeight", 48);
    d.set("FrameLayout", "FullFrame");
    d.set("VideoLineMap", aaf::Value::List{0, 1});
    d.set("ImageAspectRatio", aaf::StoredRational{4, 3});
    d.set("SampleRate", aaf::StoredRational{25, 1});
    d.set("Length", 0);
    return d;
  }

  // A file source mob, named unless `name` is absent, with its essence data.
  aaf::Object source(std::optional<std::string> name, aaf::Object descriptor, aaf::Bytes data) {
    aaf::Object mob = f_.make("SourceMob");
    if (name) mob.set("Name", *name);
    mob.set("EssenceDescription", descriptor);
    f_.add_mob(mob);
    essence(*mob.get<aaf::MobId>("MobID"), std::move(data));
    return mob;
  }
  // Essence data that belongs to a master mob, which has no descriptor.
  aaf::Object master(std::string name, aaf::Bytes data) {
    aaf::Object mob = f_.make("MasterMob");
    mob.set("Name", name);
    f_.add_mob(mob);
    essence(*mob.get<aaf::MobId>("MobID"), std::move(data));
    return mob;
  }
  // Essence data of a mob that is not in the file.
  void orphan(aaf::Bytes data) { essence(aaf::MobId::generate(), std::move(data)); }

  const fs::path& close() {
    f_.close();
    return path_;
  }

 private:
  void essence(const aaf::MobId& id, aaf::Bytes data) {
    aaf::Object e = f_.make("EssenceData");
    e.set("MobID", id);
    e.set_stream("Data", std::move(data));
    f_.content().append("EssenceData", e);
  }

  fs::path path_;
  aaf::File f_;
};

aaf::MobId id_of(const aaf::Object& mob) { return *mob.get<aaf::MobId>("MobID"); }

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Extract, AnAafWithoutEssenceDataWritesNothingAndMakesNoFolder) {
  TempDir dir;
  EssenceAaf aaf(dir.path() / "none.aaf");
  const fs::path out = dir.path() / "Samples" / "Imported";
  const EmbeddedEssences r = extract_embedded_essences(aaf.close(), out);
  EXPECT_TRUE(r.extracted.empty());
  EXPECT_EQ(r.total, 0u);
  EXPECT_FALSE(fs::exists(out));
}

TEST(Extract, PictureAndDataEssencesArePassedOver) {
  TempDir dir;
  EssenceAaf aaf(dir.path() / "picture.aaf");
  aaf.source("clip", aaf.other("CDCIDescriptor"), samples(1000));
  aaf.source("rgba", aaf.other("TapeDescriptor"), samples(1000));
  const fs::path out = dir.path() / "out";
  const EmbeddedEssences r = extract_embedded_essences(aaf.close(), out);
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(files_in(out).empty());
  EXPECT_TRUE(r.extracted.empty());
  EXPECT_EQ(r.total, 0u);
}

TEST(Extract, RiffAndFormStreamsAreCopiedByteForByte) {
  TempDir dir;
  EssenceAaf aaf(dir.path() / "wrapped.aaf");
  // Longer than one copy block, and not a multiple of it.
  aaf::Bytes riff = bytes_of("RIFF");
  const aaf::Bytes body = samples(essences_internal::CHUNK * 2 + 5);
  riff.insert(riff.end(), body.begin(), body.end());
  aaf::Bytes form = bytes_of("FORM\0\0\0\x0c" "AIFC");
  const aaf::Bytes tail = samples(300, 9);
  form.insert(form.end(), tail.begin(), tail.end());
  const aaf::Object wave = aaf.source("Scene 4", aaf.summarised("WAVEDescriptor", {}, aaf::StoredRational{48000, 1}), riff);
  const aaf::Object aifc = aaf.source("Scene 5.aif", aaf.summarised("AIFCDescriptor", {}, aaf::StoredRational{48000, 1}), form);
  // A stream shorter than the 12 bytes looked at first.
  const aaf::Object tiny = aaf.source("tiny", aaf.summarised("WAVEDescriptor", {}, aaf::StoredRational{48000, 1}), bytes_of("RIFF\x01\x02"));
  const fs::path out = dir.path() / "out";
  const EmbeddedEssences r = extract_embedded_essences(aaf.close(), out);

  EXPECT_EQ(files_in(out), (std::vector<std::string>{"Scene 4.wav", "Scene 5.aif", "tiny.wav"}));
  EXPECT_EQ(read_file(out / "Scene 4.wav"), text_of(riff));
  EXPECT_EQ(read_file(out / "Scene 5.aif"), text_of(form));
  EXPECT_EQ(read_file(out / "tiny.wav"), "RIFF\x01\x02");
  EXPECT_EQ(r.extracted.at(id_of(wave)), out / "Scene 4.wav");
  EXPECT_EQ(r.extracted.at(id_of(aifc)), out / "Scene 5.aif");
  EXPECT_EQ(r.extracted.at(id_of(tiny)), out / "tiny.wav");
  EXPECT_EQ(r.total, riff.size() + form.size() + 6);
}

TEST(Extract, RawPcmGetsTheWavHeaderOfItsDescriptor) {
  TempDir dir;
  EssenceAaf aaf(dir.path() / "raw.aaf");
  const aaf::Bytes data = samples(288000);
  const aaf::Object mob = aaf.source("Dialog", aaf.pcm(aaf::StoredRational{48000, 1}, 2, 24), data);
  const fs::path out = dir.path() / "out";
  const EmbeddedEssences r = extract_embedded_essences(aaf.close(), out);

  const std::string file = read_file(out / "Dialog.wav");
  ASSERT_EQ(file.size(), 288044u);
  EXPECT_EQ(wav_fields(file), (WavFields{288036, 2, 48000, 288000, 6, 24, 288000}));
  EXPECT_EQ(file.substr(44), text_of(data));
  EXPECT_EQ(r.total, 288044u);
  EXPECT_EQ(r.extracted.at(id_of(mob)), out / "Dialog.wav");

  SF_INFO info{};
  SNDFILE* f = testing_support::open_sound((out / "Dialog.wav"), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.frames, 48000);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
}

TEST(Extract, RawPcmLargerThanACopyBlockIsWhole) {
  TempDir dir;
  EssenceAaf aaf(dir.path() / "long.aaf");
  const aaf::Bytes data = samples(essences_internal::CHUNK * 3 + 4);
  aaf.source("long", aaf.pcm(aaf::StoredRational{44100, 1}, 2, 16), data);
  const fs::path out = dir.path() / "out";
  extract_embedded_essences(aaf.close(), out);
  const std::string file = read_file(out / "long.wav");
  EXPECT_EQ(wav_fields(file).data_size, data.size());
  EXPECT_EQ(file.substr(44), text_of(data));
}

TEST(Extract, RawDataWithoutDescriptorValuesOrMobGetsTheDefaultHeader) {
  TempDir dir;
  EssenceAaf aaf(dir.path() / "bare.aaf");
  // A WAVE descriptor whose Summary states nothing: only its SampleRate.
  const aaf::Object no_values =
      aaf.source("no values", aaf.summarised("WAVEDescriptor", aaf::Bytes(44, 0), aaf::StoredRational{48000, 1}), samples(100));
  const aaf::Object no_desc = aaf.master("no descriptor", samples(200));
  aaf.orphan(samples(300));
  const fs::path out = dir.path() / "out";
  const EmbeddedEssences r = extract_embedded_essences(aaf.close(), out);

  EXPECT_EQ(files_in(out), (std::vector<std::string>{"essence_002.wav", "no descriptor.wav", "no values.wav"}));
  for (const auto& [name, size] : {std::pair{"no values.wav", 100u}, {"no descriptor.wav", 200u},
                                    {"essence_002.wav", 300u}}) {
    EXPECT_EQ(wav_fields(read_file(out / name)), (WavFields{36 + size, 1, 48000, 96000, 2, 16, size})) << name;
  }
  // The orphan is written and counted, but has no mob to map.
  EXPECT_EQ(r.extracted.size(), 2u);
  EXPECT_EQ(r.extracted.at(id_of(no_values)), out / "no values.wav");
  EXPECT_EQ(r.extracted.at(id_of(no_desc)), out / "no descriptor.wav");
  EXPECT_EQ(r.total, 144u + 244u + 344u);
}

TEST(Extract, NamesFollowTheMobNames) {
  TempDir dir;
  EssenceAaf aaf(dir.path() / "names.aaf");
  const std::string long_name = std::string(100, 'L') + std::string(30, 'x');
  const std::vector<std::optional<std::string>> mob_names = {
      "Dialog 01.wav.PHYS", "Mix: L/R", "Take", "   ", "take", "TAKE", long_name, "CON", std::nullopt,
      "Room Tone.AIFF",     ".wav"};
  std::vector<aaf::Object> mobs;
  for (std::size_t i = 0; i < mob_names.size(); ++i) {
    mobs.push_back(aaf.source(mob_names[i], aaf.pcm(aaf::StoredRational{48000, 1}, 1, 16), samples(10 + i)));
  }
  const fs::path out = dir.path() / "out";
  const EmbeddedEssences r = extract_embedded_essences(aaf.close(), out);

  const std::vector<std::string> expected = {
      "Dialog 01.wav",   "Mix_ L_R.wav", "Take.wav", "essence_003.wav", "take_1.wav", "TAKE_2.wav",
      std::string(100, 'L') + std::string(20, 'x') + ".wav", "CON_.wav", "essence_008.wav", "Room Tone.wav",
      "essence_010.wav"};
  for (std::size_t i = 0; i < mobs.size(); ++i) {
    ASSERT_TRUE(r.extracted.contains(id_of(mobs[i]))) << i;
    EXPECT_EQ(r.extracted.at(id_of(mobs[i])), out / expected[i]) << i;
    EXPECT_EQ(read_file(out / expected[i]).size(), 44 + 10 + i) << expected[i];
  }
  EXPECT_EQ(files_in(out).size(), expected.size());
}

TEST(Extract, FilesAlreadyInTheFolderAreNeverWrittenOver) {
  TempDir dir;
  EssenceAaf aaf(dir.path() / "again.aaf");
  const aaf::Object take = aaf.source("Take", aaf.pcm(aaf::StoredRational{48000, 1}, 1, 16), samples(10));
  const aaf::Object dialog = aaf.source("Dialog", aaf.pcm(aaf::StoredRational{48000, 1}, 1, 16), samples(20));
  const aaf::Object music = aaf.source("Music", aaf.pcm(aaf::StoredRational{48000, 1}, 1, 16), samples(30));
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  write_file(out / "Take.wav", "the user's take");
  write_file(out / "DIALOG.WAV", "the user's dialog");  // another case is the same name on most desktops
  // A dangling link is a name too.
  if (const auto why = test_support::make_symlink(dir.path() / "nowhere", out / "Music.wav")) GTEST_SKIP() << *why;
  const EmbeddedEssences r = extract_embedded_essences(aaf.close(), out);

  EXPECT_EQ(read_file(out / "Take.wav"), "the user's take");
  EXPECT_EQ(read_file(out / "DIALOG.WAV"), "the user's dialog");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(r.extracted.at(id_of(take)), out / "Take_1.wav");
  EXPECT_EQ(r.extracted.at(id_of(dialog)), out / "Dialog_1.wav");
  EXPECT_EQ(r.extracted.at(id_of(music)), out / "Music_1.wav");
  EXPECT_EQ(r.total, 54u + 64u + 74u);
}

TEST(Extract, RawSamplesUnderAnAifcDescriptorBecomeAnAiffFile) {
  // An AIFF-C header as Summary: 2 channels, 16 bits, 44100 Hz, big endian.
  const std::array<std::uint8_t, 72> summary = essences_internal::aifc_header(4000, 44100, 2, 16, {'N', 'O', 'N', 'E'});
  TempDir dir;
  EssenceAaf aaf(dir.path() / "aifc.aaf");
  aaf::Object desc = aaf.summarised("AIFCDescriptor", {}, aaf::StoredRational{48000, 1});
  desc.set("Summary", aaf::Bytes(summary.begin(), summary.end()));
  desc.set("SampleRate", aaf::StoredRational{44100, 1});
  const aaf::Bytes data = samples(4000);
  aaf.source("Song", desc, data);
  const fs::path out = dir.path() / "out";
  extract_embedded_essences(aaf.close(), out);

  const fs::path file = out / "Song.aif";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(read_file(file).substr(72), text_of(data));
  SF_INFO info{};
  SNDFILE* f = testing_support::open_sound(file, SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  short first[2] = {};
  sf_readf_short(f, first, 1);
  sf_close(f);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.frames, 1000);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  EXPECT_EQ(static_cast<std::uint16_t>(first[1]), data[2] << 8 | data[3]);  // big endian
}

TEST(Extract, RawSamplesUnderAWaveDescriptorTakeTheFormatOfItsSummary) {
  const std::array<std::uint8_t, 44> summary = essences_internal::wav_header(6000, 96000, 2, 24);
  TempDir dir;
  EssenceAaf aaf(dir.path() / "wave.aaf");
  aaf.source("Hi-res",
             aaf.summarised("WAVEDescriptor", aaf::Bytes(summary.begin(), summary.end()), aaf::StoredRational{96000, 1}),
             samples(6000));
  // A SampleRate is the essence's edit rate: the Summary's rate is the
  // audio's.
  aaf.source("Edit rate 25",
             aaf.summarised("WAVEDescriptor", aaf::Bytes(summary.begin(), summary.end()), aaf::StoredRational{25, 1}),
             samples(6000));
  const fs::path out = dir.path() / "out";
  extract_embedded_essences(aaf.close(), out);
  EXPECT_EQ(wav_fields(read_file(out / "Hi-res.wav")), (WavFields{6036, 2, 96000, 576000, 6, 24, 6000}));
  EXPECT_EQ(wav_fields(read_file(out / "Edit rate 25.wav")), (WavFields{6036, 2, 96000, 576000, 6, 24, 6000}));
}

// A header as bytes, with `frames` 16-bit mono sample frames after it when
// given: the file a WAV or AIFF-C header starts.
template <std::size_t N>
aaf::Bytes header_bytes(const std::array<std::uint8_t, N>& header, std::size_t frames = 0) {
  aaf::Bytes b(header.begin(), header.end());
  const aaf::Bytes body = samples(2 * frames);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

constexpr std::array<char, 4> kNone = {'N', 'O', 'N', 'E'};

// Essence whose descriptor cannot describe sound gets no file, and its mob
// no entry: its clips stay offline, as if its file were missing. The sound
// essence beside it is written.
TEST(Extract, EssenceDescribedAsNoSoundIsNotWritten) {
  using essences_internal::aifc_header;
  using essences_internal::wav_header;
  const aaf::StoredRational hz48k{48000, 1};
  // 100 frames of 16-bit mono at 48 kHz.
  const aaf::Bytes wav = header_bytes(wav_header(200, 48000, 1, 16), 100);
  const aaf::Bytes aifc = header_bytes(aifc_header(200, 48000, 1, 16, kNone), 100);
  struct Case {
    const char* what;
    std::function<aaf::Object(EssenceAaf&)> descriptor;
    aaf::Bytes data;
  };
  const std::vector<Case> cases = {
      {"a sampling rate of 0", [](EssenceAaf& a) { return a.pcm({0, 1}, 1, 16); }, samples(100)},
      {"a sampling rate below 1 Hz", [](EssenceAaf& a) { return a.pcm({1, 2}, 1, 16); }, samples(100)},
      {"a negative sampling rate", [](EssenceAaf& a) { return a.pcm({-44100, 1}, 1, 16); }, samples(100)},
      {"an edit rate of 0 as the only rate", [](EssenceAaf& a) { return a.summarised("WAVEDescriptor", {}, {0, 1}); },
       samples(100)},
      {"no channels", [&](EssenceAaf& a) { return a.pcm(hz48k, 0, 16); }, samples(100)},
      {"a sample size of 0", [&](EssenceAaf& a) { return a.pcm(hz48k, 1, 0); }, samples(100)},
      {"a block of 0 bytes",
       [&](EssenceAaf& a) {
         aaf::Object d = a.pcm(hz48k, 1, 16);
         d.set("BlockAlign", 0);
         return d;
       },
       samples(100)},
      // A WAV header's channel and frame-size fields hold 16 bits.
      {"70000 channels", [&](EssenceAaf& a) { return a.pcm(hz48k, 70000, 16); }, samples(100)},
      {"65535 channels of 16 bits", [&](EssenceAaf& a) { return a.pcm(hz48k, 65535, 16); }, samples(100)},
      {"24 bits over a 16-bit WAV", [&](EssenceAaf& a) { return a.pcm(hz48k, 1, 24); }, wav},
      {"stereo over a mono WAV", [&](EssenceAaf& a) { return a.pcm(hz48k, 2, 16); }, wav},
      {"44.1 kHz over a 48 kHz WAV", [&](EssenceAaf& a) { return a.pcm({44100, 1}, 1, 16); }, wav},
      {"a Summary of 44.1 kHz over a 48 kHz WAV",
       [&](EssenceAaf& a) {
         return a.summarised("WAVEDescriptor", header_bytes(wav_header(200, 44100, 1, 16)), hz48k);
       },
       wav},
      {"a Summary of 24 bits over 16-bit AIFF-C",
       [&](EssenceAaf& a) {
         return a.summarised("AIFCDescriptor", header_bytes(aifc_header(200, 48000, 1, 24, kNone)), hz48k);
       },
       aifc},
      {"a WAV that declares 0 Hz",
       [&](EssenceAaf& a) { return a.summarised("WAVEDescriptor", header_bytes(wav_header(200, 0, 1, 16)), hz48k); },
       header_bytes(wav_header(200, 0, 1, 16), 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    EssenceAaf aaf(dir.path() / "case.aaf");
    const aaf::Object good = aaf.source("good", aaf.pcm(hz48k, 1, 16), samples(10));
    aaf.source("bad", c.descriptor(aaf), c.data);
    const fs::path out = dir.path() / "out";
    const EmbeddedEssences r = extract_embedded_essences(aaf.close(), out);
    EXPECT_EQ(files_in(out), std::vector<std::string>{"good.wav"});
    EXPECT_EQ(r.extracted.size(), 1u);
    EXPECT_TRUE(r.extracted.contains(id_of(good)));
    EXPECT_EQ(r.files, std::vector<fs::path>{out / "good.wav"});
  }
}

// The same data under descriptors that agree with it is written: a WAV or
// AIFF-C stream byte for byte, whatever the descriptor's edit rate.
TEST(Extract, EssenceWhoseDescriptorAgreesWithItsHeaderIsWritten) {
  const std::array<std::uint8_t, 44> wav_head = essences_internal::wav_header(200, 48000, 1, 16);
  const std::array<std::uint8_t, 72> aifc_head = essences_internal::aifc_header(200, 48000, 1, 16, kNone);
  const aaf::Bytes wav = header_bytes(wav_head, 100);
  const aaf::Bytes aifc = header_bytes(aifc_head, 100);
  const aaf::StoredRational edit_rate{25, 1};
  TempDir dir;
  EssenceAaf aaf(dir.path() / "agree.aaf");
  aaf.source("pcm", aaf.pcm(aaf::StoredRational{48000, 1}, 1, 16), wav);
  aaf.source("wave", aaf.summarised("WAVEDescriptor", header_bytes(wav_head), edit_rate), wav);
  aaf.source("aifc", aaf.summarised("AIFCDescriptor", header_bytes(aifc_head), edit_rate), aifc);
  const fs::path out = dir.path() / "out";
  extract_embedded_essences(aaf.close(), out);
  EXPECT_EQ(files_in(out), (std::vector<std::string>{"aifc.aif", "pcm.wav", "wave.wav"}));
  EXPECT_EQ(read_file(out / "pcm.wav"), text_of(wav));
  EXPECT_EQ(read_file(out / "wave.wav"), text_of(wav));
  EXPECT_EQ(read_file(out / "aifc.aif"), text_of(aifc));
}

// A full disk (here the file-size limit) part-way ends the call with an
// error and takes back what it wrote: the earlier essence goes, and nothing
// of the one being written is left.
TEST(Extract, AFileThatCannotBeWrittenEndsTheCallAndLeavesNoFile) {
  if (const auto why = test_support::FileSizeLimit::unavailable()) GTEST_SKIP() << *why;
  TempDir dir;
  EssenceAaf aaf(dir.path() / "big.aaf");
  aaf.source("first", aaf.pcm(aaf::StoredRational{48000, 1}, 1, 16), samples(10));
  aaf.source("too big", aaf.pcm(aaf::StoredRational{48000, 1}, 1, 16), samples(100000));
  const fs::path out = dir.path() / "out";
  const fs::path path = aaf.close();
  try {
    const test_support::FileSizeLimit limit(65536);
    extract_embedded_essences(path, out);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("too big.wav"), std::string::npos) << e.what();
  }
  EXPECT_EQ(files_in(out), std::vector<std::string>{});
}

TEST(Extract, AnOutputFolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  EssenceAaf aaf(dir.path() / "one.aaf");
  aaf.source("one", aaf.pcm(aaf::StoredRational{48000, 1}, 1, 16), samples(10));
  write_file(dir.path() / "file", "in the way");
  EXPECT_THROW(extract_embedded_essences(aaf.close(), dir.path() / "file" / "out"), Error);
}

TEST(Extract, AFileThatIsNotAafRaisesTheAafLibrarysError) {
  TempDir dir;
  write_file(dir.path() / "fake.aaf", std::string(4096, 'x'));
  EXPECT_THROW(extract_embedded_essences(dir.path() / "fake.aaf", dir.path() / "out"), FatalInputError);
  EXPECT_THROW(count_embedded_essences(dir.path() / "fake.aaf"), FatalInputError);
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// --- PCM parameters of a descriptor

struct ParamsCase {
  std::string name;
  std::function<void(aaf::Object&)> set;
  PcmParams expected;
};

TEST(DescriptorPcmParams, ReadsWholeNumbersWithDefaults) {
  const std::vector<ParamsCase> cases = {
      {"all three", [](aaf::Object& d) {
         d.set("AudioSamplingRate", aaf::StoredRational{44100, 1});
         d.set("Channels", 2);
         d.set("QuantizationBits", 24);
       }, {44100, 2, 24}},
      {"none", [](aaf::Object&) {}, {48000, 1, 16}},
      {"fraction dropped", [](aaf::Object& d) { d.set("AudioSamplingRate", aaf::StoredRational{88201, 2}); },
       {44100, 1, 16}},
      {"zero stays zero", [](aaf::Object& d) {
         d.set("AudioSamplingRate", aaf::StoredRational{0, 1});
         d.set("Channels", 0);
       }, {0, 0, 16}},
      {"zero denominator", [](aaf::Object& d) { d.set("AudioSamplingRate", aaf::StoredRational{48000, 0}); },
       {48000, 1, 16}},
      {"SampleRate alone", [](aaf::Object& d) { d.set("SampleRate", aaf::StoredRational{32000, 1}); }, {32000, 1, 16}},
      {"AudioSamplingRate over SampleRate", [](aaf::Object& d) {
         d.set("SampleRate", aaf::StoredRational{25, 1});
         d.set("AudioSamplingRate", aaf::StoredRational{48000, 1});
       }, {48000, 1, 16}},
      {"negative kept (the header refuses it)", [](aaf::Object& d) { d.set("AudioSamplingRate", aaf::StoredRational{-44100, 1}); },
       {-44100, 1, 16}},
  };
  TempDir dir;
  aaf::File f = aaf::File::create(dir.path() / "params.aaf");
  for (const ParamsCase& c : cases) {
    aaf::Object d = f.make("PCMDescriptor");
    c.set(d);
    EXPECT_EQ(descriptor_pcm_params(d), c.expected) << c.name;
  }
  EXPECT_EQ(descriptor_pcm_params(aaf::Object()), (PcmParams{48000, 1, 16}));
}

TEST(CountEmbeddedEssences, CountsEveryEssenceDataObject) {
  TempDir dir;
  EssenceAaf aaf(dir.path() / "count.aaf");
  aaf.source("a", aaf.pcm(aaf::StoredRational{48000, 1}, 1, 16), samples(10));
  aaf.source("picture", aaf.other("CDCIDescriptor"), samples(10));
  aaf.orphan(samples(10));
  EXPECT_EQ(count_embedded_essences(aaf.close()), 3u);
}

}  // namespace
}  // namespace velmora
