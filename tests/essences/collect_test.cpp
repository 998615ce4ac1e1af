// Collecting referenced media: which files count as audio or video (files
// of every kind made by ffmpeg, and files of other kinds that a timeline may
// name), and what one collection leaves behind when it copies, refuses or
// fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "support.hpp"
#include "platform/utf8/utf8.hpp"
#include "tests/support/support.hpp"
#include "velmora/essences/essences.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test_support::FileSizeLimit;
using testing_support::TempDir;
using testing_support::write_file;

const fs::path FFMPEG = "/usr/bin/ffmpeg";

std::vector<std::uint8_t> head_of(const fs::path& path) {
  std::vector<std::uint8_t> bytes = test_support::read_bytes(path);
  if (bytes.size() > MEDIA_HEAD_BYTES) bytes.resize(MEDIA_HEAD_BYTES);
  return bytes;
}

// Every container and stream format an editor's timeline may reference, as
// ffmpeg writes them.
TEST(MediaContent, FilesOfEveryMediaKindAreRecognised) {
  if (const auto why = test_support::host_tools_missing()) GTEST_SKIP() << *why;
  if (!process::is_executable_file(FFMPEG)) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const std::string tone = "sine=frequency=440:sample_rate=48000:duration=0.3";
  const std::string picture = "testsrc=size=64x48:rate=25:duration=0.3";
  struct Case {
    const char* name;
    std::vector<std::string> options;  // after the inputs
    bool with_picture;
  };
  const std::vector<Case> cases = {
      {"pcm.wav", {"-c:a", "pcm_s24le"}, false},
      {"rf64.wav", {"-c:a", "pcm_s16le", "-rf64", "always"}, false},
      {"sony.w64", {"-c:a", "pcm_s16le"}, false},
      {"pcm.aiff", {"-c:a", "pcm_s16be"}, false},
      {"pcm.caf", {"-c:a", "pcm_s16le"}, false},
      {"sun.au", {"-c:a", "pcm_s16be"}, false},
      {"lossless.flac", {}, false},
      {"vorbis.ogg", {"-c:a", "libvorbis"}, false},
      {"tagged.mp3", {"-c:a", "libmp3lame"}, false},
      {"untagged.mp3", {"-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"}, false},
      {"aac.m4a", {"-c:a", "aac"}, false},
      {"adts.aac", {"-c:a", "aac"}, false},
      {"dolby.ac3", {"-c:a", "ac3"}, false},
      {"movie.mov", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}, true},
      {"movie.mp4", {"-c:v", "mpeg4", "-c:a", "aac"}, true},
      {"movie.mkv", {"-c:v", "mpeg4", "-c:a", "flac"}, true},
      {"movie.webm", {"-c:v", "libvpx", "-c:a", "libvorbis"}, true},
      {"movie.avi", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}, true},
      {"movie.mxf", {"-c:v", "mpeg2video", "-c:a", "pcm_s16le"}, true},
      {"movie.ts", {"-c:v", "mpeg2video", "-c:a", "mp2"}, true},
      {"movie.mpg", {"-c:v", "mpeg2video", "-c:a", "mp2"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {FFMPEG.string(), "-v", "error", "-y", "-f", "lavfi", "-i", tone};
    if (c.with_picture) argv.insert(argv.end(), {"-f", "lavfi", "-i", picture});
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back((dir / c.name).string());
    const process::Result made = test_support::run_program(argv);
    if (made.exit_code != 0) {
      // An encoder this ffmpeg lacks (libvpx is optional) says nothing of
      // the check.
      ADD_FAILURE() << c.name << " could not be made: " << made.err;
      continue;
    }
    EXPECT_TRUE(is_media_content(head_of(dir / c.name))) << c.name;
  }
}

// What a timeline could name besides media, whatever its name says: the
// check reads the content.
TEST(MediaContent, OtherFilesAreNotMediaWhateverTheirName) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"a password file named like audio", "root:$y$j9T$abc:19700:0:99999:7:::\ndaemon:*:19700::::::\n"},
      {"an SSH private key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n"},
      {"an XML timeline", "<?xml version=\"1.0\"?><xmeml version=\"4\"/>"},
      {"an empty file", ""},
      {"a program", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16)},
      {"a gzip file (a Live Set)", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10)},
      {"an AAF compound file", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1\0\0\0\0\0\0\0\0", 16)},
      {"a zip archive", std::string("PK\x03\x04\x14\0\0\0", 8)},
      {"a PNG picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"a PDF", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"},
      {"a RIFF file that is no WAV", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)},
      {"a box too small to be a media box", std::string("\0\0\0\x04" "ftypisom", 12)},
      {"bytes 0xFF 0xFF with a reserved MPEG version", std::string("\xff\xe8\x90\x00", 4)},
  };
  for (const Case& c : cases) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_FALSE(is_media_content(std::span(data, c.bytes.size()))) << c.what;
  }
}

// The corpus's media files, written by other programs, are media; its
// timelines and sets, named as anything, are not.
TEST(MediaContent, CorpusFilesAreToldByTheirContent) {
  int media = 0, others = 0;
  for (const auto& e : fs::recursive_directory_iterator(test_support::corpus_dir())) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".wav" || ext == ".aif" || ext == ".aiff" || ext == ".mp3") {
      EXPECT_TRUE(is_media_content(head_of(e.path()))) << e.path();
      ++media;
    } else if (ext == ".aaf" || ext == ".xml" || ext == ".fcpxml" || ext == ".als" || ext == ".md") {
      EXPECT_FALSE(is_media_content(head_of(e.path()))) << e.path();
      ++others;
    }
  }
  EXPECT_GE(media, 5);
  EXPECT_GE(others, 50);
}

// A WAV header as the format document gives it: RIFF, size, WAVE, fmt.
std::string wav_head() { return std::string("RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0", 24) + std::string(1000, '\0'); }

struct Collection {
  TempDir dir;
  fs::path folder = dir / "Media";
  int started = 0;
  std::uint64_t size_told = 0;
  int names_asked = 0;

  CollectedMedia collect(const fs::path& source) {
    return collect_media_file(
        source,
        [&] {
          ++names_asked;
          const std::string stem = source.stem().string();
          return folder / (names_asked == 1 ? source.filename().string()
                                            : stem + " " + std::to_string(names_asked) + source.extension().string());
        },
        [&](std::uint64_t size) {
          ++started;
          size_told = size;
          fs::create_directories(folder);
        });
  }
};

TEST(CollectMediaFile, CopiesMediaUnderTheCallersNamesAndNeverOverAnything) {
  Collection c;
  const fs::path take = c.dir.write("src/take.wav", wav_head());
#ifndef _WIN32
  ::chmod(take.c_str(), 0640);
#endif
  // The first name is taken by a file that is not this collection's.
  c.dir.write("Media/take.wav", "the user's");
  const CollectedMedia got = c.collect(take);
  ASSERT_EQ(got.outcome, CollectedMedia::Outcome::copied) << got.reason;
  EXPECT_EQ(got.copy, c.folder / "take 2.wav");
  EXPECT_EQ(got.bytes, wav_head().size());
  EXPECT_EQ(c.size_told, wav_head().size());
  EXPECT_EQ(test_support::read_file(got.copy), wav_head());
  EXPECT_EQ(test_support::read_file(c.folder / "take.wav"), "the user's");
#ifndef _WIN32
  EXPECT_EQ(fs::status(got.copy).permissions() & fs::perms::all, fs::perms(0640));
#endif
  EXPECT_EQ(std::distance(fs::directory_iterator(c.folder), fs::directory_iterator{}), 2);
}

// A timeline that names a private file, directly or through a link planted
// in a bundle's Media folder, gets nothing copied, and no folder is made.
TEST(CollectMediaFile, AFileThatIsNotMediaIsNotCopied) {
  Collection c;
  const fs::path secret = c.dir.write("private/shadow", "root:$y$j9T$abc:19700:0:99999:7:::\n");
  fs::create_directories(c.dir / "Cut.fcpxmld" / "Media");
  if (const auto why = test_support::make_symlink(secret, c.dir / "Cut.fcpxmld" / "Media" / "take.wav")) {
    GTEST_SKIP() << *why;
  }
  for (const fs::path& source : {secret, c.dir / "Cut.fcpxmld" / "Media" / "take.wav"}) {
    const CollectedMedia got = c.collect(source);
    EXPECT_EQ(got.outcome, CollectedMedia::Outcome::not_media) << source;
    EXPECT_TRUE(got.copy.empty());
  }
  EXPECT_EQ(c.started, 0);
  EXPECT_EQ(c.names_asked, 0);
  EXPECT_FALSE(fs::exists(c.folder));
}

// Each says why, in words a report completes with the source's name.
TEST(CollectMediaFile, WhatCannotBeReadIsUnusableAtOnce) {
  Collection c;
  struct Case {
    fs::path source;
    std::string reason;
  };
  std::vector<Case> cases = {{c.dir / "folder.wav", "is a folder, not an audio or video file"},
                             {c.dir / "missing.wav", "could not be read (No such file or directory)"}};
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((c.dir / "pipe.wav").c_str(), 0644), 0);
  cases.push_back({c.dir / "pipe.wav", "is a FIFO, not an audio or video file"});
  cases.push_back({"/dev/zero", "is a character device, not an audio or video file"});
#endif
  fs::create_directory(c.dir / "folder.wav");
  for (const Case& k : cases) {
    const CollectedMedia got = c.collect(k.source);
    EXPECT_EQ(got.outcome, CollectedMedia::Outcome::unusable) << k.source;
    EXPECT_EQ(got.reason, k.reason) << k.source;
  }
  EXPECT_EQ(c.started, 0);
  EXPECT_FALSE(fs::exists(c.folder));
}

// A full disk (here the file-size limit) ends the copy with an error that
// names it; no part of it stays, under its name or another.
TEST(CollectMediaFile, ACopyThatCannotBeWrittenLeavesNothingAndSaysSo) {
  if (const auto why = test_support::FileSizeLimit::unavailable()) GTEST_SKIP() << *why;
  Collection c;
  const fs::path take = c.dir.write("src/take.wav", wav_head() + std::string(1 << 20, '\x01'));
  fs::create_directories(c.folder);
  try {
    const FileSizeLimit limit(64 << 10);
    c.collect(take);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find((c.folder / "take.wav").string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(c.folder));
}

// One folder's names, asked in turn, each copy kept before the next name:
// a name the folder holds is passed over, and so is one that differs only
// in letter case from a copy made before (one file on macOS and Windows).
TEST(CollectionNames, NamesStayApartInAnyLetterCaseAndNeverMeetWhatExists) {
  TempDir dir;
  const fs::path folder = dir / "Media";
  dir.write("Media/Pad.aif", "the user's");
  CollectionNames names(folder);
  struct Case {
    std::string source, copy;
  };
  const std::vector<Case> cases = {
      {"Kick.wav", "Kick.wav"},
      {"kick.WAV", "kick 2.WAV"},
      {"KICK.wav", "KICK 3.wav"},
      {"Pad.aif", "Pad 2.aif"},
      {"take.1.wav", "take.1.wav"},
      {"take.1.WAV", "take.1 2.WAV"},
      {"\xC3\x84rger.wav", "\xC3\x84rger.wav"},       // "Ärger.wav"
      {"\xC3\xA4rger.wav", "\xC3\xA4rger 2.wav"},     // "ärger.wav": Ä folds to ä
      {".wav", ".wav"},                               // a leading dot starts no extension
      {".WAV", ".WAV 2"},
  };
  for (const Case& c : cases) {
    const fs::path copy = names.next(c.source);
    EXPECT_EQ(copy, folder / utf8::to_path(c.copy)) << c.source;
    names.keep(copy);
  }
  EXPECT_EQ(test_support::read_file(folder / "Pad.aif"), "the user's");
}

}  // namespace
}  // namespace velmora
