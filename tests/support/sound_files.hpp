// Sound files made and read in tests: every channel's samples tell which
// channel they are (include only in tests that link the sound-file library).
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test_support {

// Windows paths hold UTF-16, which the library takes through its wide opener.
inline SNDFILE* open_sound_file(const std::filesystem::path& path, int mode, SF_INFO* info) {
#ifdef _WIN32
  return sf_wchar_open(path.c_str(), mode, info);
#else
  return sf_open(path.c_str(), mode, info);
#endif
}

// Whether this build of the sound-file library writes `format` (major
// format and encoding): a build without the external codecs, as for
// Windows here, writes neither FLAC nor Ogg.
inline bool writes_sound_format(int format) {
  const auto listed = [](int count_command, int entry_command, int wanted) {
    int count = 0;
    sf_command(nullptr, count_command, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO entry{};
      entry.format = i;
      sf_command(nullptr, entry_command, &entry, sizeof entry);
      if (entry.format == wanted) return true;
    }
    return false;
  };
  return listed(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR, format & SF_FORMAT_TYPEMASK) &&
         listed(SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE, format & SF_FORMAT_SUBMASK);
}

// A sound file whose channel c (from 1) holds c * 1000 + frame % 1000, as
// 16-bit whole numbers in the file's own format.
inline std::filesystem::path write_channels(const std::filesystem::path& path, int channels, int format,
                                            int frames = 4800, int rate = 48000) {
  std::filesystem::create_directories(path.parent_path());
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* f = open_sound_file(path, SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (!f) return path;
  std::vector<short> samples;
  for (int i = 0; i < frames; ++i) {
    for (int c = 1; c <= channels; ++c) samples.push_back(static_cast<short>(c * 1000 + i % 1000));
  }
  sf_writef_short(f, samples.data(), frames);
  sf_close(f);
  return path;
}

// A sound file's header and its samples, interleaved, as 16-bit numbers.
struct SoundSamples {
  SF_INFO info{};
  std::vector<short> samples;
};
inline SoundSamples read_samples(const std::filesystem::path& path) {
  SoundSamples s;
  SNDFILE* f = open_sound_file(path, SFM_READ, &s.info);
  EXPECT_NE(f, nullptr) << path;
  if (!f) return s;
  s.samples.resize(static_cast<std::size_t>(s.info.frames * s.info.channels));
  sf_readf_short(f, s.samples.data(), s.info.frames);
  sf_close(f);
  return s;
}

}  // namespace velmora::test_support
