// Test support beside the shared one: a PATH that names only chosen folders,
// and a stand-in for the media converter.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/support.hpp"

namespace velmora::testing_support {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Sets PATH for the life of the object.
class SearchPathGuard {
 public:
  explicit SearchPathGuard(const std::string& search) {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    set(search);
  }
  ~SearchPathGuard() {
    if (saved_) {
      set(*saved_);
    } else {
#ifdef _WIN32
      ::_putenv_s("PATH", "");  // an empty value removes it
#else
      ::unsetenv("PATH");
#endif
    }
  }
  SearchPathGuard(const SearchPathGuard&) = delete;
  SearchPathGuard& operator=(const SearchPathGuard&) = delete;

 private:
  static void set(const std::string& value) {
#ifdef _WIN32
    ::_putenv_s("PATH", value.c_str());
#else
    ::setenv("PATH", value.c_str(), 1);
#endif
  }
  std::optional<std::string> saved_;
};

// libsndfile's open of `path`: by its UTF-16 name on Windows.
inline SNDFILE* open_sound(const fs::path& path, int mode, SF_INFO* info) {
#ifdef _WIN32
  return sf_wchar_open(path.c_str(), mode, info);
#else
  return sf_open(path.c_str(), mode, info);
#endif
}

// A 24-bit PCM WAV of `frames` frames of silence.
inline std::string wav_bytes(int channels, int rate, long frames, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24) {
  TempDir dir;
  const fs::path path = dir.path() / "x.wav";
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* f = open_sound(path, SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<int> zeros(static_cast<std::size_t>(frames * channels), 0);
  sf_writef_int(f, zeros.data(), frames);
  sf_close(f);
  return read_file(path);
}

// Little-endian fields of a file's bytes.
inline std::uint32_t le32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}
inline std::uint32_t le16(std::string_view s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

// The fields of a 44-byte PCM WAV header.
struct WavFields {
  std::uint32_t riff_size, channels, sample_rate, byte_rate, block, bits, data_size;
  friend bool operator==(const WavFields&, const WavFields&) = default;
  friend std::ostream& operator<<(std::ostream& os, const WavFields& w) {
    return os << "{riff " << w.riff_size << ", " << w.channels << " ch, " << w.sample_rate << " Hz, " << w.byte_rate
              << " B/s, block " << w.block << ", " << w.bits << " bits, data " << w.data_size << "}";
  }
};

inline WavFields wav_fields(std::string_view bytes) {
  EXPECT_GE(bytes.size(), 44u);
  if (bytes.size() < 44) return {};
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(bytes, 16), 16u);  // format chunk size
  EXPECT_EQ(le16(bytes, 20), 1u);   // PCM
  EXPECT_EQ(bytes.substr(36, 4), "data");
  return {le32(bytes, 4), le16(bytes, 22), le32(bytes, 24), le32(bytes, 28), le16(bytes, 32), le16(bytes, 34),
          le32(bytes, 40)};
}

// What ffmpeg 5.1 writes for an audio stream without samples: a 102-byte
// WAVE_FORMAT_EXTENSIBLE header, an INFO list and an empty data chunk.
inline std::string header_only_wav() {
  static const unsigned char bytes[] = {
      0x52, 0x49, 0x46, 0x46, 0x5e, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d, 0x74, 0x20, 0x28,
      0x00, 0x00, 0x00, 0xfe, 0xff, 0x02, 0x00, 0x80, 0xbb, 0x00, 0x00, 0x00, 0x65, 0x04, 0x00, 0x06, 0x00,
      0x18, 0x00, 0x16, 0x00, 0x18, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
      0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71, 0x4c, 0x49, 0x53, 0x54, 0x1a, 0x00, 0x00, 0x00,
      0x49, 0x4e, 0x46, 0x4f, 0x49, 0x53, 0x46, 0x54, 0x0e, 0x00, 0x00, 0x00, 0x4c, 0x61, 0x76, 0x66, 0x35,
      0x39, 0x2e, 0x32, 0x37, 0x2e, 0x31, 0x30, 0x30, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A stand-in for ffmpeg in its own folder, made the only folder on PATH. It
// logs each call's arguments; a call starting with -hide_banner prints the
// description set with describe() to standard error (then sleeps
// `describe_sleep` seconds, if set); any other call writes the bytes set with output() to its
// last argument, then sleeps `convert_sleep` seconds if set, and exits with
// the status set with status().
class FakeConverter {
 public:
  FakeConverter() : bin_(dir_.path() / "bin"), path_guard_(bin_.string()) {
    fs::create_directories(bin_);
    write_file(program(),
               "#!/bin/sh\n"
               "PATH=/usr/bin:/bin\n"
               "d=$(dirname \"$0\")\n"
               "[ -f \"$d/ignore.term\" ] && trap '' TERM\n"
               "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '--end--'; } >> \"$d/calls.log\"\n"
               "if [ \"$1\" = \"-hide_banner\" ]; then\n"
               "  [ -f \"$d/describe.txt\" ] && cat \"$d/describe.txt\" >&2\n"
               "  [ -f \"$d/describe.sleep\" ] && exec sleep \"$(cat \"$d/describe.sleep\")\"\n"
               "  exit 1\n"
               "fi\n"
               "for out in \"$@\"; do :; done\n"
               "[ -f \"$d/output\" ] && cat \"$d/output\" > \"$out\"\n"
               "[ -f \"$d/output.is.dir\" ] && rm -f \"$out\" && mkdir -p \"$out/inside\"\n"
               "[ -f \"$d/convert.sleep\" ] && exec sleep \"$(cat \"$d/convert.sleep\")\"\n"
               "exit \"$(cat \"$d/status\" 2>/dev/null || echo 0)\"\n");
    fs::permissions(program(), fs::perms::owner_all);
  }

  // Why the stand-in cannot run here, or nullopt: it is a POSIX shell
  // script, which Windows does not start.
  static std::optional<std::string> cannot_run() {
#ifdef _WIN32
    return "the stand-in converter is a POSIX shell script, which Windows cannot start";
#else
    return std::nullopt;
#endif
  }

  fs::path program() const { return bin_ / "ffmpeg"; }
  const fs::path& root() const { return dir_.path(); }

  void describe(const std::string& text) { write_file(bin_ / "describe.txt", text); }
  void describe_sleep(double seconds) { write_file(bin_ / "describe.sleep", std::to_string(seconds)); }
  void output(const std::string& bytes) { write_file(bin_ / "output", bytes); }
  void convert_sleep(double seconds) { write_file(bin_ / "convert.sleep", std::to_string(seconds)); }
  void status(int code) { write_file(bin_ / "status", std::to_string(code)); }
  // SIGTERM is ignored (also by the sleep it runs).
  void ignore_terminate() { write_file(bin_ / "ignore.term", ""); }
  // The output file is replaced by a folder with something inside, which
  // cannot simply be removed.
  void output_is_folder() { write_file(bin_ / "output.is.dir", ""); }

  // The argument lists of the calls so far (without the program path).
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out(1);
    const fs::path log = bin_ / "calls.log";  // written by the first call
    std::istringstream in(fs::exists(log) ? read_file(log) : std::string());
    for (std::string line; std::getline(in, line);) {
      if (line == "--end--") {
        out.emplace_back();
      } else {
        out.back().push_back(line);
      }
    }
    out.pop_back();
    return out;
  }

 private:
  TempDir dir_;
  fs::path bin_;
  SearchPathGuard path_guard_;
};

// A description of an input as ffmpeg prints it, with the given audio lines.
inline std::string description(const std::vector<std::string>& audio_lines) {
  std::string text =
      "Input #0, mxf, from 'take.mxf':\n"
      "  Metadata:\n"
      "    operational_pattern_ul: 060e2b34.04010101.0d010201.01010900\n"
      "  Duration: 00:00:00.40, start: 0.000000, bitrate: 2049 kb/s\n"
      "  Stream #0:0: Video: mpeg2video (Main), yuv420p(tv, progressive), 64x48 [SAR 1:1 DAR 4:3], 25 fps\n";
  int n = 1;
  for (const std::string& line : audio_lines) {
    text += "  Stream #0:" + std::to_string(n++) + ": Audio: " + line + "\n";
    text += "    Metadata:\n      file_package_umid: 0x060A2B34\n";
  }
  return text + "At least one output file must be specified\n";
}

}  // namespace velmora::testing_support
