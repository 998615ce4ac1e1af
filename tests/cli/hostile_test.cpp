// The command line given what a hostile sender or a failing machine gives
// it: timelines that name private files as their media, inputs that are not
// files, times no timeline holds, and names that would break the error line.
// Each fixture is made here; the programs run as the user runs them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.hpp"
#include "tests/cli/support.hpp"
#include "tests/support/aaf_clip.hpp"
#include "tests/live_set/test_util.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/live_set/live_set.hpp"

namespace {

namespace fs = std::filesystem;

using cli_test::BIN;
using cli_test::velmora_cli;
using velmora::test_support::read_file;
using velmora::test_support::TempDir;
using velmora::test_support::write_file;

velmora::process::Result validate(const fs::path& set) { return cli_test::run(velmora::test_support::program_path("velmora-validate"), {set.string()}); }

// A PCM WAV as the format document lays it out: RIFF header, fmt chunk
// (mono, 16 bit, at `rate` Hz) and a data chunk of `frames` silent frames.
std::string wav(std::uint32_t frames, std::uint32_t rate = 48000) {
  const auto le = [](std::uint32_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  const std::uint32_t data = frames * 2;
  return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4) +
         le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

const std::string SECRET = "root:$y$j9T$secret-hash:19700:0:99999:7:::\n";

// A Premiere XML sequence at 25 fps with one audio track of `clips`
// (clip items, inner XML).
std::string xmeml(const std::string& clips, const std::string& markers = "") {
  return "<?xml version=\"1.0\"?>\n<xmeml version=\"4\"><sequence id=\"s\"><rate><timebase>25</timebase>"
         "<ntsc>FALSE</ntsc></rate><media><audio><track>" +
         clips + "</track></audio></media>" + markers + "</sequence></xmeml>";
}

std::string clip_item(const std::string& id, const std::string& start, const std::string& end, const fs::path& media) {
  // A file URL as editors write it: "file://localhost/C:/..." for a drive path.
  std::string url = media.generic_string();
  if (!url.starts_with('/')) url.insert(0, 1, '/');
  return "<clipitem id=\"" + id + "\"><start>" + start + "</start><end>" + end + "</end><in>0</in><out>" + end +
         "</out><file id=\"f-" + id + "\"><pathurl>file://localhost" + url + "</pathurl></file></clipitem>";
}

// The paths every clip of a set plays.
std::vector<std::string> clip_paths(const fs::path& set) {
  std::vector<std::string> paths;
  const pugi::xml_document doc = velmora::load_als(set);
  for (pugi::xml_node path : velmora::find_all_path(doc.document_element(), ".//SampleRef/FileRef/Path")) {
    paths.emplace_back(path.attribute("Value").value());
  }
  return paths;
}

// Every file below `dir`.
std::vector<fs::path> files_below(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool holds_secret(const fs::path& dir) {
  const std::vector<fs::path> files = files_below(dir);
  return std::any_of(files.begin(), files.end(), [](const fs::path& f) { return read_file(f) == SECRET; });
}

// A timeline someone sent names a private file as its media (here a planted
// stand-in for /etc/shadow, and a link to it named like audio): collecting
// copies the real audio only, names the other on one line, and the package
// handed back holds nothing of it, for the import and every export.
TEST(HostileInput, CollectingMediaCopiesOnlyAudioAndVideo) {
  TempDir dir;
  const fs::path secret = dir.write("home/.private/shadow", SECRET);
#ifndef _WIN32
  ::chmod(secret.c_str(), 0600);
#endif
  const fs::path take = dir.write("media/take.wav", wav(4800));
  if (const auto why = velmora::test_support::make_symlink(secret, dir / "media" / "room tone.wav")) GTEST_SKIP() << *why;
  const fs::path cut = dir.write("cut.xml", xmeml(clip_item("a", "0", "25", take) + clip_item("b", "25", "50", secret) +
                                                  clip_item("c", "50", "75", dir / "media" / "room tone.wav")));
  const fs::path set = dir / "Project" / "Cut.als";
  const auto imported = velmora_cli({"--collect-media", "import", cut.string(), set.string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  EXPECT_NE(imported.out.find("WARNING: " + secret.string() + " is not an audio or video file"), std::string::npos)
      << imported.out;
  EXPECT_NE(imported.out.find("WARNING: " + (dir / "media" / "room tone.wav").string() + " is not an audio or video"),
            std::string::npos)
      << imported.out;
  EXPECT_EQ(files_below(dir / "Project" / "Samples"),
            (std::vector<fs::path>{dir / "Project" / "Samples" / "Imported" / "take.wav"}));
  EXPECT_FALSE(holds_secret(dir / "Project"));
  EXPECT_EQ(clip_paths(set), (std::vector<std::string>{(dir / "Project" / "Samples" / "Imported" / "take.wav").string(),
                                                       secret.string(), (dir / "media" / "room tone.wav").string()}));

  // The set names the private file still; delivering it with its media
  // copies the audio and nothing else.
  for (const char* out : {"Out/Cut.xml", "Out/Cut.fcpxml", "Out/Cut.fcpxmld", "Out/Cut.aaf"}) {
    fs::create_directories(dir / "Out");
    const auto exported = velmora_cli({"--collect-media", "export", set.string(), (dir / out).string()});
    ASSERT_EQ(exported.exit_code, 0) << out << exported.out << exported.err;
    EXPECT_NE(exported.out.find("WARNING: " + secret.string() + " is not an audio or video file"), std::string::npos)
        << out << exported.out;
    EXPECT_FALSE(holds_secret(dir / "Out")) << out;
    const std::vector<fs::path> copies = files_below(dir / "Out");
    EXPECT_EQ(std::count_if(copies.begin(), copies.end(),
                            [](const fs::path& f) { return f.extension() == ".wav"; }),
              1)
        << out;
    fs::remove_all(dir / "Out");
  }
}

// Media that are no file to copy (a FIFO that would hold a reader for
// ever, a device that never ends, a folder) are left where they are, each
// named with what it is, on the import and on every export's collection;
// the audio beside them is copied.
TEST(HostileInput, CollectingNamesEachSourceThatIsNoFile) {
  TempDir dir;
  const fs::path take = dir.write("media/take.wav", wav(4800));
  fs::create_directories(dir / "media" / "folder.wav");
  struct Source {
    fs::path path;
    std::string what;
    std::string start, end;  // of its clip, in frames
  };
  std::vector<Source> sources = {{dir / "media" / "folder.wav", "a folder", "25", "50"}};
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "media" / "pipe.wav").c_str(), 0644), 0);
  sources.push_back({dir / "media" / "pipe.wav", "a FIFO", "50", "75"});
  sources.push_back({"/dev/zero", "a character device", "75", "100"});
#endif
  std::string clips = clip_item("take", "0", "25", take);
  for (const Source& s : sources) clips += clip_item(s.start, s.start, s.end, s.path);
  const fs::path set = dir / "Project" / "Cut.als";
  const auto imported = velmora_cli({"--collect-media", "import", dir.write("cut.xml", xmeml(clips)).string(),
                                     set.string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  const auto has_line = [](const std::string& out, const std::string& line) {
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      if (l == line) return true;
    }
    return false;
  };
  for (const Source& s : sources) {
    const std::string what = s.path.string() + " is " + s.what + ", not an audio or video file \u2014 ";
    EXPECT_TRUE(has_line(imported.out, "WARNING: " + what + "it was not collected into the project."))
        << imported.out;
  }
  EXPECT_EQ(files_below(dir / "Project" / "Samples"),
            (std::vector<fs::path>{dir / "Project" / "Samples" / "Imported" / "take.wav"}));

  for (const auto& [out, document] : std::vector<std::pair<std::string, std::string>>{
           {"Out/Cut.aaf", "AAF"}, {"Out/Cut.xml", "XML"}, {"Out/Cut.fcpxmld", "XML"}}) {
    fs::create_directories(dir / "Out");
    const auto exported = velmora_cli({"--collect-media", "export", set.string(), (dir / out).string()});
    ASSERT_EQ(exported.exit_code, 0) << out << exported.out << exported.err;
    for (const Source& s : sources) {
      const std::string what = s.path.string() + " is " + s.what + ", not an audio or video file \u2014 ";
      EXPECT_TRUE(has_line(exported.out, "WARNING: " + what + "it was not collected; the " + document +
                                             " references it where it is."))
          << out << exported.out;
    }
    const std::vector<fs::path> copies = files_below(dir / "Out");
    EXPECT_EQ(std::count_if(copies.begin(), copies.end(), [](const fs::path& f) { return f.extension() == ".wav"; }),
              1)
        << out;
    fs::remove_all(dir / "Out");
  }
}

// What is not a file is refused at once, with one line naming it, and
// nothing is written: a FIFO would make the reading wait for a writer for
// ever, a folder is no timeline.
TEST(HostileInput, InputsThatAreNotFilesAreRefusedAtOnce) {
  TempDir dir;
  fs::create_directories(dir / "folder.aaf");
  fs::create_directories(dir / "folder.xml");
  struct Case {
    const char* input;
    const char* reason;
  };
  std::vector<Case> cases = {{"folder.aaf", "it is a folder"}, {"folder.xml", "it is a folder"}};
#ifndef _WIN32
  for (const char* name : {"fifo.aaf", "fifo.xml", "fifo.fcpxml"}) {
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0) << name;
  }
  fs::create_directories(dir / "Cut.fcpxmld");
  ASSERT_EQ(::mkfifo((dir / "Cut.fcpxmld" / "Info.fcpxml").c_str(), 0644), 0);
  for (const Case& c : {Case{"fifo.aaf", "not a regular file"}, Case{"fifo.xml", "not a regular file"},
                        Case{"fifo.fcpxml", "not a regular file"}, Case{"Cut.fcpxmld", "not a regular file"}}) {
    cases.push_back(c);
  }
#endif
  for (const Case& c : cases) {
    const fs::path out = dir / "Out" / "Set.als";
    const auto r = velmora_cli({"import", (dir / c.input).string(), out.string()});
    EXPECT_EQ(r.exit_code, 1) << c.input << r.out << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.input << ": " << r.err;
    EXPECT_NE(r.err.find(c.input), std::string::npos) << c.input << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.input << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir / "Out")) << c.input;
  }
}

// Imports started together into one output: exactly one writes the set,
// whole; every other fails with one line and replaces nothing, however the
// runs overlap.
TEST(HostileInput, OfImportsIntoOneOutputExactlyOneWins) {
  TempDir dir;
  const fs::path take = dir.write("media/take.wav", wav(4800));
  std::string clips;
  for (int i = 0; i < 200; ++i) {
    std::string id = "c";
    id += std::to_string(i);
    clips += clip_item(id, std::to_string(i * 25), std::to_string(i * 25 + 25), take);
  }
  const fs::path cut = dir.write("cut.xml", xmeml(clips));
  const fs::path set = dir / "Project" / "Cut.als";
  velmora::process::Options options;
  options.out = velmora::process::Output::capture;
  options.err = velmora::process::Output::capture;
  std::vector<std::shared_ptr<velmora::process::Process>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(velmora::process::Process::start({velmora::test_support::program_path("velmora").string(), "import", cut.string(), set.string()},
                                                    options));
  }
  int won = 0;
  for (const auto& run : runs) {
    const velmora::process::Result r = run->wait();
    if (r.exit_code == 0) {
      ++won;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(set.string()), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(validate(set).exit_code, 0) << validate(set).out;
  EXPECT_EQ(clip_paths(set).size(), 200u);
}

// Adds to `comp` the sound track A<slot> of one clip, `frames` long at
// 48 kHz, that plays a file mob `name` described by `options`, as the AAF
// export writes one (no locator), with `essence` as its embedded data when
// given; returns the chain.
velmora::SourceChain add_embedded_sound(velmora::aaf::File& f, velmora::aaf::Object& comp, int slot,
                                        const std::string& name, std::int64_t frames,
                                        const velmora::ExternalSourceOptions& options,
                                        std::optional<velmora::aaf::Bytes> essence) {
  using namespace velmora;
  const SourceChain chain = add_external_source(f, "", name, Rational(frames), Rational(48000), options);
  if (essence) {
    aaf::Object data = f.make("EssenceData");
    data.set("MobID", *chain.file_mob.get<aaf::MobId>("MobID"));
    data.set_stream("Data", std::move(*essence));
    f.content().append("EssenceData", data);
  }
  aaf::Object track = f.make("TimelineMobSlot");
  track.set("SlotID", slot);
  std::string track_name = "A";  // appended, not "A" + ...: GCC 12 warns of a false overlap there
  track_name += std::to_string(slot);
  track.set("SlotName", track_name);
  track.set("EditRate", aaf::StoredRational{48000, 1});
  track.set("Segment", test_support::sound_clip(f, chain, frames));
  comp.append("Slots", track);
  return chain;
}

// An AAF whose composition plays `tones` embedded sounds, one per track:
// each a file mob "tone<i>" with a PCMDescriptor (48 kHz, mono, 16 bits)
// whose essence is `bytes` of raw samples, which the import writes out as
// tone<i>.wav with a 44-byte header.
fs::path embedded_tones(const fs::path& path, int tones, std::size_t bytes) {
  using namespace velmora;
  aaf::File f = aaf::File::create(path);
  aaf::Object comp = f.make("CompositionMob");
  comp.set("Name", "Tones");
  for (int i = 0; i < tones; ++i) {
    // Appended, not "tone" + ...: GCC 12 warns of a false overlap there.
    std::string name = "tone";
    name += std::to_string(i);
    aaf::Bytes samples(bytes);
    for (std::size_t k = 0; k < bytes; ++k) samples[k] = static_cast<std::uint8_t>((k * 7 + static_cast<std::size_t>(i)) & 0x7F);
    add_embedded_sound(f, comp, i + 1, name, static_cast<std::int64_t>(bytes / 2), {.channels = 1, .bits = 16},
                       std::move(samples));
  }
  f.add_mob(comp);
  f.close();
  return path;
}

std::uint32_t le32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Imports `aaf` into `project`/Cut.als and kills the import once its
// Samples/Imported folder holds `entries` entries (the state it has
// reached, however fast or loaded the machine), or once it has ended.
velmora::process::Result import_killed_at(const fs::path& aaf, const fs::path& project, std::ptrdiff_t entries) {
  velmora::process::Options options;
  options.err = velmora::process::Output::capture;
  const fs::path imported = project / "Samples" / "Imported";
  const auto run = velmora::process::Process::start(
      {velmora::test_support::program_path("velmora").string(), "import", aaf.string(), (project / "Cut.als").string()},
      options);
  const auto count = [&] {
    std::error_code ec;
    std::ptrdiff_t n = 0;
    for (fs::directory_iterator it(imported, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (run->running() && count() < entries && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run->kill();
  return run->wait();
}

// An import killed while it writes the embedded audio out, at each file in
// turn (once the folder holds that many entries of the import's: the state
// it has reached, however fast or loaded the machine), leaves no sound file
// under its own name that is shorter than its header says: what is under a
// name is whole, what was being written has a hidden temporary name that no
// later import takes for media.
TEST(HostileInput, AnImportKilledWhileItExtractsLeavesNoShortFileUnderAName) {
  constexpr int kTones = 6;
  constexpr std::size_t kBytes = 2'880'000;  // 30 s each
  TempDir dir;
  const fs::path aaf = embedded_tones(dir / "tones.aaf", kTones, kBytes);
  int killed_before_the_set = 0;
  for (int k = 1; k <= kTones; ++k) {
    SCOPED_TRACE(k);
    std::string project_name = "Project ";
    project_name += std::to_string(k);
    const fs::path project = dir / project_name;
    const fs::path imported = project / "Samples" / "Imported";
    const velmora::process::Result r = import_killed_at(aaf, project, k);
    // Killed, or done before the kill: never ended by an error of its own.
    EXPECT_TRUE(r.exit_code == 0 || r.err.empty()) << r.err;
    if (r.exit_code != 0 && !fs::exists(project / "Cut.als")) ++killed_before_the_set;
    std::error_code listing;
    for (fs::directory_iterator it(imported, listing), end; !listing && it != end; it.increment(listing)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".")) {
        EXPECT_TRUE(name.starts_with(".velmora-") && name.ends_with(".tmp")) << name;
        continue;
      }
      const std::string bytes = read_file(it->path());
      ASSERT_GE(bytes.size(), 44u) << name;
      EXPECT_EQ(bytes.substr(0, 4), "RIFF") << name;
      EXPECT_EQ(le32_at(bytes, 40), kBytes) << name;           // the data chunk's size
      EXPECT_EQ(bytes.size(), 8 + le32_at(bytes, 4)) << name;  // all the RIFF size says
    }
  }
  // A kill that came only after the import had ended would test nothing.
  EXPECT_GT(killed_before_the_set, 0);
  std::cout << "killed before the set was written: " << killed_before_the_set << " of " << kTones << "\n";
}

// A file's content told in a few words: its size and a hash of its bytes.
std::string digest(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
}

// What a project holds: each file by its path inside it, with the digest
// of its content for the media in Samples (the set and the report name the
// project's own path and the time, and are only listed).
std::map<std::string, std::string> project_files(const fs::path& project) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(project)) {
    if (e.is_directory()) continue;
    const std::string rel = e.path().lexically_relative(project).generic_string();
    files[rel] = rel.starts_with("Samples/") ? digest(read_file(e.path())) : std::string();
  }
  return files;
}

// An import killed while it writes the embedded audio out, at each file in
// turn (once the folder holds that many entries of the import's), then run
// again into the same project: the project ends as one clean run leaves
// it, with nothing of the killed run's (its complete files, its hidden
// partial file, its list of them), and the user's own files there stay,
// also one that took a name the killed run had written and that the user
// put there after the kill.
TEST(HostileInput, AnImportRunAgainAfterAKillLeavesWhatOneCleanRunLeaves) {
  constexpr int kTones = 6;
  constexpr std::size_t kBytes = 2'880'000;  // 30 s each
  TempDir dir;
  const fs::path aaf = embedded_tones(dir / "tones.aaf", kTones, kBytes);
  const fs::path clean = dir / "Clean";
  const auto once = velmora_cli({"import", aaf.string(), (clean / "Cut.als").string()});
  ASSERT_EQ(once.exit_code, 0) << once.err;
  const std::map<std::string, std::string> clean_files = project_files(clean);
  std::vector<std::string> clean_clips;
  for (const std::string& p : clip_paths(clean / "Cut.als")) clean_clips.push_back(p.substr(clean.string().size()));

  const std::string own = wav(4800);
  const std::string own_tone = wav(2400);
  int run_again = 0;
  bool replaced_one = false;
  for (int k = 1; k <= kTones; ++k) {
    SCOPED_TRACE(k);
    std::string project_name = "Project ";
    project_name += std::to_string(k);
    const fs::path project = dir / project_name;
    const fs::path imported = project / "Samples" / "Imported";
    fs::create_directories(imported);
    write_file(imported / "my take.wav", own);
    import_killed_at(aaf, project, k + 1);
    if (fs::exists(project / "Cut.als")) continue;  // done before the kill
    ++run_again;
    // The user puts a file of their own where the killed run had written
    // one, once.
    const bool replace = !replaced_one && fs::exists(imported / "tone0.wav");
    if (replace) {
      fs::remove(imported / "tone0.wav");
      write_file(imported / "tone0.wav", own_tone);
      replaced_one = true;
    }
    const auto again = velmora_cli({"import", aaf.string(), (project / "Cut.als").string()});
    ASSERT_EQ(again.exit_code, 0) << again.err;

    std::map<std::string, std::string> expected = clean_files;
    expected["Samples/Imported/my take.wav"] = digest(own);
    std::vector<std::string> expected_clips = clean_clips;
    if (replace) {
      expected["Samples/Imported/tone0_1.wav"] = expected["Samples/Imported/tone0.wav"];
      expected["Samples/Imported/tone0.wav"] = digest(own_tone);
      std::replace(expected_clips.begin(), expected_clips.end(), std::string("/Samples/Imported/tone0.wav"),
                   std::string("/Samples/Imported/tone0_1.wav"));
    }
    EXPECT_EQ(project_files(project), expected);
    std::vector<std::string> clips;
    for (const std::string& p : clip_paths(project / "Cut.als")) clips.push_back(p.substr(project.string().size()));
    EXPECT_EQ(clips, expected_clips);
  }
  // A kill that came only after the import had ended would test nothing.
  EXPECT_GT(run_again, 0);
  std::cout << "run again after a kill before the set was written: " << run_again << " of " << kTones
            << (replaced_one ? ", one with a file of the user's at a name the killed run wrote" : "") << "\n";
}

// The lines of a run's output that begin with "WARNING: ".
std::vector<std::string> warnings(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("WARNING: ")) lines.push_back(line);
  }
  return lines;
}

// Embedded audio whose descriptor cannot describe sound (a rate, channel
// count, sample size or block of zero, more channels than a WAV header can
// frame at 16 bits, or bits that disagree with the WAV the data is) is
// not written out: its clip is offline as one whose file is missing, with
// the same exit and warning, and the set passes the validator. A sound
// descriptor over the same data is written out (the fixture works).
TEST(HostileInput, EmbeddedAudioThatDescribesNoSoundLeavesItsClipOffline) {
  using velmora::AudioDescriptor;
  using velmora::aaf::Object;
  using velmora::aaf::StoredRational;
  constexpr std::uint32_t kFrames = 4800;
  const std::string raw(kFrames * 2, '\x11');  // mono 16-bit samples
  struct Case {
    const char* what;
    AudioDescriptor kind;
    std::int64_t bits;
    std::string essence;
    std::function<void(Object&)> damage;
    bool written;
  };
  const auto none = [](Object&) {};
  const std::vector<Case> cases = {
      {"a sound PCM descriptor", AudioDescriptor::pcm, 16, raw, none, true},
      {"a WAV under a PCM descriptor that agrees", AudioDescriptor::pcm, 16, wav(kFrames), none, true},
      {"a sampling rate of 0", AudioDescriptor::pcm, 16, raw,
       [](Object& d) { d.set("AudioSamplingRate", StoredRational{0, 1}); }, false},
      {"a sampling rate below 1 Hz", AudioDescriptor::pcm, 16, raw,
       [](Object& d) { d.set("AudioSamplingRate", StoredRational{1, 2}); }, false},
      {"no channels", AudioDescriptor::pcm, 16, raw, [](Object& d) { d.set("Channels", 0); }, false},
      {"a sample size of 0", AudioDescriptor::pcm, 16, raw, [](Object& d) { d.set("QuantizationBits", 0); }, false},
      {"a block of 0 bytes", AudioDescriptor::pcm, 16, raw, [](Object& d) { d.set("BlockAlign", 0); }, false},
      // 65,535 channels of 2 bytes: a frame of 131,070 bytes, beyond the
      // 16-bit block field of a WAV header.
      {"65,535 channels", AudioDescriptor::pcm, 16, raw, [](Object& d) { d.set("Channels", 65535); }, false},
      {"64 bits over a 16-bit WAV", AudioDescriptor::pcm, 64, wav(kFrames), none, false},
      {"a WAV that declares 0 Hz under its own header", AudioDescriptor::wave, 16, wav(kFrames, 0),
       [](Object& d) {
         const std::string header = wav(0, 0);
         d.set("Summary", velmora::aaf::Bytes(header.begin(), header.end()));
       },
       false},
  };
  TempDir dir;
  const auto import = [&](const std::string& name, const Case* c) {
    velmora::aaf::File f = velmora::aaf::File::create(dir / (name + ".aaf"));
    Object comp = f.make("CompositionMob");
    comp.set("Name", "Tone");
    std::optional<velmora::aaf::Bytes> essence;
    if (c) essence.emplace(c->essence.begin(), c->essence.end());
    const velmora::SourceChain chain =
        add_embedded_sound(f, comp, 1, "tone", kFrames,
                           {.channels = 1, .bits = c ? c->bits : 16, .descriptor = c ? c->kind : AudioDescriptor::pcm},
                           std::move(essence));
    if (c) {
      Object descriptor = chain.file_mob.object("EssenceDescription");
      c->damage(descriptor);
    }
    f.add_mob(comp);
    f.close();
    return velmora_cli({"import", (dir / (name + ".aaf")).string(), (dir / name / "Cut.als").string()});
  };

  // The clip whose embedded audio is missing altogether.
  const auto missing = import("missing", nullptr);
  ASSERT_EQ(missing.exit_code, 0) << missing.out << missing.err;
  const std::vector<std::string> offline = {
      "WARNING: 1 clip(s) reference audio that could not be found \u2014 these clips will be offline in Live. Put "
      "the source files next to the AAF (same file names) so they relink, then convert again."};
  ASSERT_EQ(warnings(missing.out), offline) << missing.out;

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string name = "case " + std::to_string(i);
    const auto r = import(name, &c);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, missing.exit_code) << r.out << r.err;
    if (r.exit_code != missing.exit_code) continue;  // no set to look into
    EXPECT_EQ(validate(dir / name / "Cut.als").exit_code, 0) << validate(dir / name / "Cut.als").out;
    const std::vector<fs::path> written = files_below(dir / name / "Samples");
    if (c.written) {
      EXPECT_EQ(warnings(r.out), std::vector<std::string>{}) << r.out;
      ASSERT_EQ(written, std::vector<fs::path>{dir / name / "Samples" / "Imported" / "tone.wav"});
      if (c.essence.starts_with("RIFF")) {
        EXPECT_EQ(read_file(written[0]), c.essence);  // byte for byte
      }
    } else {
      EXPECT_EQ(warnings(r.out), offline) << r.out;
      EXPECT_EQ(written, std::vector<fs::path>{});
      EXPECT_EQ(clip_paths(dir / name / "Cut.als"), clip_paths(dir / "missing" / "Cut.als"));
    }
  }
}

// A bundle exported onto a read-only file system, with and without its
// media: the sentence names the folder that refused (not "No such file or
// directory" of the bundle that could not be made), and nothing is left;
// an AAF, Premiere XML or FCPXML file there is refused naming the folder and
// why as well. The output's folder is mounted read-only in a mount
// namespace of the export's own, which root may make here; where it
// cannot, the test skips.
TEST(HostileInput, AnExportOntoAReadOnlyFileSystemNamesTheFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "read-only mounts are made here with Linux mount namespaces";
#else
  TempDir dir;
  const fs::path take = dir.write("media/take.wav", wav(4800));
  const fs::path set = dir / "Project" / "Cut.als";
  const auto imported = velmora_cli({"import", dir.write("cut.xml", xmeml(clip_item("a", "0", "25", take))).string(),
                                     set.string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  const fs::path ro = dir / "card";
  fs::create_directory(ro);
  const std::string mount_read_only =
      "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" \"$1\" && ! touch \"$1/probe\" 2>/dev/null "
      "|| exit 97; shift; exec \"$@\"";
  const auto in_read_only_namespace = [&](std::vector<std::string> command) {
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", mount_read_only, "sh", ro.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    return velmora::test_support::run_program(argv, std::chrono::minutes(2));
  };
  velmora::process::Result probe;
  try {
    probe = in_read_only_namespace({"/bin/true"});
  } catch (const velmora::process::Error& e) {
    GTEST_SKIP() << "no unshare here: " << e.what();
  }
  if (probe.exit_code != 0) GTEST_SKIP() << "no read-only mount can be made here: " << probe.err;

  const std::string program = velmora::test_support::program_path("velmora").string();
  const std::string refused = "the folder '" + ro.string() + "' is on a read-only file system";
  for (const bool collect : {false, true}) {
    SCOPED_TRACE(collect ? "with media" : "without media");
    std::vector<std::string> command = {program};
    if (collect) command.push_back("--collect-media");
    command.insert(command.end(), {"export", set.string(), (ro / "Cut.fcpxmld").string()});
    const velmora::process::Result r = in_read_only_namespace(command);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("No such file or directory"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(ro));
  }
  for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
           {"Cut.aaf", "the AAF file '"}, {"Cut.xml", "the Premiere XML file "}, {"Cut.fcpxml", "the FCPXML document "}}) {
    const fs::path out = ro / name;
    const std::string quote = file.ends_with("'") ? "'" : "";
    const velmora::process::Result r = in_read_only_namespace({program, "export", set.string(), out.string()});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "Error: Cannot write " + file + out.string() + quote + ": " + refused + ".\n");
    EXPECT_TRUE(fs::is_empty(ro));
  }
#endif
}

// An error names its file on one line, whatever the name holds.
TEST(HostileInput, AnErrorNamesItsFileOnOneLine) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold line feeds";
#endif
  TempDir dir;
  const std::string name = "cut\nWARNING: forged line.xml";
  fs::create_directories(dir / name);
  const auto r = velmora_cli({"import", (dir / name).string(), (dir / "Set.als").string()});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("cut\\nWARNING: forged line.xml"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Times no editor writes: before the start, without length, not a number,
// or past any timeline's end, on the timeline or in the media a retime plays. The clips that hold them are left out with a
// warning naming the file; what is built passes the validator and holds no
// such time.
TEST(HostileInput, ImpossibleTimesAreLeftOutOfTheSet) {
  TempDir dir;
  const fs::path take = dir.write("media/take.wav", wav(48000));
  const std::string big = "9223372036854775807";
  const fs::path premiere = dir.write(
      "cut.xml", xmeml(clip_item("ok", "0", "25", take) + clip_item("end", "25", big, take),
                       "<marker><name>late</name><in>" + big + "</in><out>-1</out></marker>"
                       "<marker><name>early</name><in>-50</in><out>-1</out></marker>"
                       "<marker><name>fine</name><in>50</in><out>-1</out></marker>"));
  std::string fcp_clips;
  for (const char* bad : {R"(offset="0s" duration="-4s")", R"(offset="-3s" duration="1s")",
                          R"(offset="1/0s" duration="NaNs")", R"(offset="1s" duration="1e308s")",
                          R"(offset="1s" duration="9223372036854775807/1s")", R"(offset="2s" duration="1s" start="-5s")"}) {
    fcp_clips += std::string(R"(<asset-clip ref="au" lane="-1" )") + bad + "/>";
  }
  // A retime of a million seconds of media in each microsecond: its 4 s on
  // the timeline would play 4 x 10^12 s of a one-second file.
  fcp_clips += R"(<asset-clip ref="au" lane="-2" offset="10s" start="0s" duration="4s"><timeMap>)"
               R"(<timept time="0s" value="0s"/><timept time="1/1000000s" value="1000000s"/></timeMap></asset-clip>)";
  const fs::path fcpxml = dir.write(
      "cut.fcpxml", R"(<?xml version="1.0"?><fcpxml version="1.9"><resources>
      <asset id="au" start="0s" hasAudio="1" src="file://)" + take.string() + R"("/>
      </resources><library><event><project><sequence tcStart="0s"><spine>
      <gap offset="0s" start="0s" duration="100s"><asset-clip ref="au" lane="-1" offset="5s" duration="1s"/>)" +
                        fcp_clips + R"(<marker start="-2s" duration="1s" value="early"/></gap>
      </spine></sequence></project></event></library></fcpxml>)");
  for (const fs::path& input : {premiere, fcpxml}) {
    const fs::path set = dir / ("Project " + input.extension().string().substr(1)) / "Cut.als";
    const auto r = velmora_cli({"--markers", "import", input.string(), set.string()});
    ASSERT_EQ(r.exit_code, 0) << input << r.out << r.err;
    EXPECT_NE(r.out.find("WARNING: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(input.string() + " lie at impossible times"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("self-check"), std::string::npos) << r.out;
    EXPECT_EQ(validate(set).exit_code, 0) << validate(set).out;
    const pugi::xml_document doc = velmora::load_als(set);
    const auto clips = velmora::find_all_path(doc.document_element(), ".//AudioClip");
    EXPECT_EQ(clips.size(), 1u) << input;
    for (const char* path : {".//AudioClip/CurrentStart", ".//AudioClip/CurrentEnd", ".//Locator/Time",
                             ".//AudioClip/Loop/LoopStart", ".//AudioClip/Loop/LoopEnd"}) {
      for (pugi::xml_node el : velmora::find_all_path(doc.document_element(), path)) {
        const auto value = velmora::parse_real(el.attribute("Value").value());
        ASSERT_TRUE(value) << input << " " << path;
        EXPECT_TRUE(*value >= 0.0 && *value < 1e9) << input << " " << path << " = " << *value;
      }
    }
    for (pugi::xml_node marker : velmora::find_all_path(doc.document_element(), ".//WarpMarker")) {
      const auto seconds = velmora::parse_real(marker.attribute("SecTime").value());
      ASSERT_TRUE(seconds) << input;
      EXPECT_TRUE(*seconds >= 0.0 && *seconds < 1e9) << input << " warp marker at " << *seconds << " s";
    }
  }
}

}  // namespace
