// The reader against the real files: what it reads from each AAF file is
// compared with the independent reader's dump beside it. The expected
// tracks are worked out from the dump's own text, so the AAF object layer,
// the object view and the walk are all checked against data they never saw.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

#include "velmora/aaf_reader/aaf_reader.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
const fs::path kCorpus = fs::path(VELMORA_CORPUS_DIR) / "aaf";

// --- The dump as a tree of lines, by indentation.

struct DumpLine {
  std::string text;
  std::vector<DumpLine> children;
  std::string cls() const { return text.substr(0, text.find(' ')); }
};

std::vector<DumpLine> read_dump(const fs::path& path) {
  std::ifstream in(path);
  std::vector<DumpLine> roots;
  std::vector<std::pair<std::size_t, DumpLine*>> open;  // indent, line
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    while (!open.empty() && open.back().first >= indent) open.pop_back();
    auto& siblings = open.empty() ? roots : open.back().second->children;
    siblings.push_back({line.substr(indent), {}});
    open.emplace_back(indent, &siblings.back());
  }
  return roots;
}

// The text after " key=" up to the next blank; nullopt when absent.
std::optional<std::string> field(const std::string& text, const std::string& key) {
  const auto at = text.find(" " + key + "=");
  if (at == std::string::npos) return std::nullopt;
  const auto begin = at + key.size() + 2;
  return text.substr(begin, text.find(' ', begin) - begin);
}
std::int64_t int_field(const std::string& text, const std::string& key) {
  const auto f = field(text, key);
  return f && *f != "None" ? std::stoll(*f) : 0;
}
// "a/b" or "n" as an exact rational.
std::optional<Rational> rational_text(const std::string& text) {
  try {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return Rational(std::stoll(text));
    return Rational::of(std::stoll(text.substr(0, slash)), std::stoll(text.substr(slash + 1)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
// A Python-quoted name after " key=": '...' or "...", or None.
std::optional<std::string> quoted_field(const std::string& text, const std::string& key) {
  const auto at = text.find(" " + key + "=");
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + key.size() + 2;
  if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) return std::nullopt;
  const char quote = text[i++];
  std::string out;
  for (; i < text.size() && text[i] != quote; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// --- What the reader should give, worked out from the dump.

struct Expected {
  Rational start, dur, src, fade_in, fade_out;
  bool xfade_in = false, xfade_out = false;
  std::optional<double> gain, pan;
  std::vector<ClipKeyframe> gain_points, pan_points;
};
struct ExpectedTrack {
  std::string name;
  std::vector<Expected> clips;
};

bool is_clip(const std::string& cls) {
  return cls == "SourceClip" || cls == "OperationGroup" || cls == "Sequence" || cls == "EssenceGroup";
}

const DumpLine* first_source_clip(const DumpLine& line, int depth = 0) {
  if (depth > 6) return nullptr;
  if (line.cls() == "SourceClip") return &line;
  for (const auto& child : line.children) {
    if (const auto* found = first_source_clip(child, depth + 1)) return found;
  }
  return nullptr;
}

double number(const std::string& text) {
  const auto r = rational_text(text);
  if (!r) throw std::runtime_error("not a number: " + text);
  return r->to_double();
}

void expected_ops(const DumpLine& group, Expected& e, int depth) {
  if (depth > 6 || group.cls() != "OperationGroup") return;
  const auto name_at = group.text.find(" op=\"");
  const auto name_end = group.text.find('"', name_at + 5);
  std::string name = group.text.substr(name_at + 5, name_end - name_at - 5);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string auid = group.text.substr(name_end + 2, 36);
  const bool gain = auid == "9d2ea894-0968-11d3-8a38-0050040ef7d2" ||
                    (name.find("gain") != std::string::npos && name.find("pan") == std::string::npos);
  const bool pan = auid == "9d2ea893-0968-11d3-8a38-0050040ef7d2" ||
                   (name.size() >= 9 && name.substr(name.size() - 9) == "audio pan");
  for (const auto& child : group.children) {
    const auto cls = child.cls();
    if (cls == "ConstantValue") {
      if (!gain && !pan) continue;
      const auto eq = child.text.find(" = ");
      const auto value = rational_text(child.text.substr(eq + 3, child.text.find(" type=") - eq - 3));
      auto& slot = gain ? e.gain : e.pan;
      if (value && !slot) slot = value->to_double();
    } else if (cls == "VaryingValue") {
      if (!gain && !pan) continue;
      std::vector<ClipKeyframe> points;
      for (const auto& cp : child.children) points.push_back({number(*field(cp.text, "t")), number(*field(cp.text, "v"))});
      auto& slot = gain ? e.gain_points : e.pan_points;
      if (!points.empty() && slot.empty()) slot = points;
    } else {
      expected_ops(child, e, depth + 1);
    }
  }
}

Expected expected_clip(const DumpLine& component, std::int64_t pos, const Rational& rate) {
  Expected e;
  const std::int64_t length = int_field(component.text, "len");
  e.start = Rational(pos) / rate;
  e.dur = Rational(length) / rate;
  if (const auto* sc = first_source_clip(component)) {
    e.src = Rational(int_field(sc->text, "start")) / rate;
    e.fade_in = Rational(int_field(sc->text, "FadeInLength")) / rate;
    e.fade_out = Rational(int_field(sc->text, "FadeOutLength")) / rate;
  }
  expected_ops(component, e, 0);
  return e;
}

std::vector<Expected> expected_sequence(const DumpLine& sequence, const Rational& rate) {
  std::vector<Expected> clips;
  std::int64_t pos = 0, pending_fadein = 0;
  const auto& c = sequence.children;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const std::int64_t length = int_field(c[i].text, "len");
    if (c[i].cls() == "Transition") {
      pos -= length;
      const bool prev = i > 0 && is_clip(c[i - 1].cls());
      const bool next = i + 1 < c.size() && is_clip(c[i + 1].cls());
      if (length <= 0) continue;
      if (prev && next) {
        clips.back().xfade_out = true;
      } else if (next) {
        pending_fadein = length;
      } else if (prev && clips.back().dur >= Rational(length) / rate) {
        clips.back().fade_out = Rational(length) / rate;
      }
      continue;
    }
    if (is_clip(c[i].cls())) {
      Expected e = expected_clip(c[i], pos, rate);
      e.xfade_in = i >= 2 && c[i - 1].cls() == "Transition" && is_clip(c[i - 2].cls()) &&
                   int_field(c[i - 1].text, "len") > 0;
      if (pending_fadein > 0 && length > 0 && e.dur >= Rational(pending_fadein) / rate) {
        e.fade_in = Rational(pending_fadein) / rate;
      }
      clips.push_back(e);
    }
    pending_fadein = 0;
    pos += length;
  }
  return clips;
}

std::vector<ExpectedTrack> expected_tracks(const std::vector<DumpLine>& dump, std::string* composition_name) {
  const DumpLine* chosen = nullptr;
  for (const auto& line : dump) {
    if (line.text.rfind("MOB CompositionMob ", 0) != 0) continue;
    if (line.text.find(" usage=Usage_TopLevel") != std::string::npos) {
      chosen = &line;
      break;
    }
    if (!chosen) chosen = &line;
  }
  if (!chosen) throw std::runtime_error("no composition");
  *composition_name = *quoted_field(" x=" + chosen->text.substr(std::string("MOB CompositionMob ").size()), "x");
  std::vector<ExpectedTrack> tracks;
  for (const auto& slot : chosen->children) {
    if (slot.text.rfind("SLOT TimelineMobSlot ", 0) != 0 || slot.children.empty()) continue;
    const DumpLine& segment = slot.children.front();
    const auto kind = field(segment.text, "kind");
    if (kind && *kind != "None" && *kind != "Sound" && *kind != "LegacySound") continue;
    Rational rate = rational_text(*field(slot.text, "rate")).value_or(Rational(0));
    if (rate.sign() == 0) rate = Rational(25);
    rate = rate.limit_denominator(1000000);
    std::vector<Expected> clips;
    if (segment.cls() == "Sequence") {
      clips = expected_sequence(segment, rate);
    } else if (segment.cls() == "SourceClip" || segment.cls() == "OperationGroup") {
      clips.push_back(expected_clip(segment, 0, rate));
    }
    if (!clips.empty()) tracks.push_back({quoted_field(slot.text, "name").value_or(""), clips});
  }
  return tracks;
}

// The AAF files of the corpus that have a dump.
std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  for (const char* folder : {"real", "generated"}) {
    for (const auto& entry : fs::directory_iterator(kCorpus / folder)) {
      if (entry.path().extension() == ".aaf" && fs::exists(fs::path(entry.path()).replace_extension(".dump.txt"))) {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(CorpusTimelines, AgreeWithTheIndependentDumps) {
  int files = 0, with_tracks = 0, folded = 0;
  std::set<std::string> editors;
  for (const auto& path : corpus_files()) {
    SCOPED_TRACE(path.filename().string());
    std::string composition;
    const auto want = expected_tracks(read_dump(fs::path(path).replace_extension(".dump.txt")), &composition);
    const auto got = read_aaf_timeline(path);
    {
      const aaf::File file = aaf::File::open(path);
      EXPECT_EQ(choose_composition(file).get<std::string>("Name"), composition);
    }
    ++files;
    for (const char* editor : {"MC_", "PT_", "PR_", "DR_"}) {
      if (path.filename().string().rfind(editor, 0) == 0 && !got.empty()) editors.insert(editor);
    }
    with_tracks += !got.empty();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t t = 0; t < want.size(); ++t) {
      SCOPED_TRACE(testing::Message() << "track " << t);
      EXPECT_EQ(got[t].name, want[t].name);
      ASSERT_EQ(got[t].clips.size(), want[t].clips.size());
      for (std::size_t i = 0; i < want[t].clips.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "clip " << i);
        const AafClip& g = got[t].clips[i];
        const Expected& e = want[t].clips[i];
        // A folded crossfade moves the clips to the edit point; unfolded by
        // its pre- and post-roll each clip covers what the file gives it.
        if (g.from_crossfade) {
          EXPECT_TRUE(e.xfade_in || e.xfade_out);
          ++folded;
        }
        if (!e.xfade_in) {
          EXPECT_EQ(g.xfade_pre_sec, Rational(0));
        }
        if (!e.xfade_out) {
          EXPECT_EQ(g.xfade_post_sec, Rational(0));
        }
        EXPECT_EQ(g.start_sec - g.xfade_pre_sec, e.start);
        EXPECT_EQ(g.dur_sec + g.xfade_pre_sec + g.xfade_post_sec, e.dur);
        EXPECT_EQ(g.src_off_sec, e.src);
        if (g.xfade_pre_sec.sign() == 0) {
          EXPECT_EQ(g.fade_in_sec, e.fade_in);
        }
        EXPECT_EQ(g.fade_out_sec, e.fade_out);
        EXPECT_EQ(g.gain, e.gain);
        EXPECT_EQ(g.gain_points, e.gain_points);
        EXPECT_EQ(g.pan, e.pan);
        EXPECT_EQ(g.pan_points, e.pan_points);
      }
    }
  }
  // Every file of the corpus was read; most have sound, and crossfades fold.
  EXPECT_GE(files, 45);
  EXPECT_GE(with_tracks, 30);
  EXPECT_GT(folded, 10);
  // Files from Media Composer, Pro Tools, Premiere and Resolve each gave tracks.
  EXPECT_EQ(editors.size(), 4u);
}

TEST(CorpusTimelines, ClipFieldsOfAProToolsFile) {
  const auto tracks = read_aaf_timeline(kCorpus / "real" / "PT_WAV_External.aaf");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].name, "Audio 1");
  ASSERT_EQ(tracks[0].clips.size(), 1u);
  const AafClip& c = tracks[0].clips[0];
  EXPECT_EQ(c.start_sec, Rational(3601));
  EXPECT_EQ(c.dur_sec, Rational(1));
  EXPECT_EQ(c.src_off_sec, Rational(1));
  EXPECT_EQ(c.name, "1000hz-18dbs16b44.1k-01");  // the master mob's name
  EXPECT_EQ(c.path, "/c:/Users/user/Desktop/LibAAFTestFiles/res/1000hz-18dbs16b44.1k.wav");
  EXPECT_EQ(c.mob_id, aaf::MobId::parse("urn:smpte:umid:060a2b34.01010105.01010f10.13000000.30b49cb1.98eb00a5.ca3418c0.4da9a950"));
  EXPECT_EQ(c.channel_files, 1);
  // Pro Tools leaves its gain definition unnamed: found by identifier.
  EXPECT_FALSE(c.gain);
  EXPECT_EQ(c.gain_points, (std::vector<ClipKeyframe>{{0.0, 1.0}, {1.0, 1.0}}));
  EXPECT_FALSE(c.from_crossfade);
}

TEST(CorpusTimelines, NonAsciiMediaPaths) {
  const auto pt = read_aaf_timeline(kCorpus / "real" / "PT_UTF8_EssencePath.aaf");
  EXPECT_EQ(pt.at(0).clips.at(0).path,
            "/c:/Users/user/localshare/aaf/\u0627\u0644\u0641\u0648\u0636\u0649/PT_UTF8_EsszxcxBYZCdpbxHBBB.wav");
  const auto pr = read_aaf_timeline(kCorpus / "real" / "PR_WAV_External_sub_sub_directory_UTF8.aaf");
  EXPECT_EQ(pr.at(0).clips.at(0).path, "/G:/subdir1/M\u00e9dia AAF/\u82b1/bb6deb92-04b8-4b2a-9d6f-cd840000007c.wav");
  // The media file sits in the corpus under the same folder names.
  EXPECT_TRUE(fs::exists(kCorpus / "real" / fs::path(u8"M\u00e9dia AAF/\u82b1") /
                         fs::path(*pr.at(0).clips.at(0).path).filename()));
}

TEST(CorpusTimelines, CrossfadesOfAGeneratedFile) {
  // A1: filler 25, clip 40, transition 10 (cut 5), gain group of 50, filler
  // 10, clip 20 with its own fades of 5; at 25 units a second.
  const auto tracks = read_aaf_timeline(kCorpus / "generated" / "full_4096.aaf");
  ASSERT_EQ(tracks.size(), 2u);
  const auto& a1 = tracks[0].clips;
  ASSERT_EQ(a1.size(), 3u);
  EXPECT_EQ(a1[0].start_sec, Rational(1));
  EXPECT_EQ(a1[0].dur_sec, Rational::of(7, 5));  // ends at the edit point, 2.4 s
  EXPECT_EQ(a1[0].xfade_post_sec, Rational::of(1, 5));
  EXPECT_FALSE(a1[0].path);  // embedded media: no file
  EXPECT_EQ(a1[1].start_sec, Rational::of(12, 5));
  EXPECT_EQ(a1[1].xfade_pre_sec, Rational::of(1, 5));
  EXPECT_EQ(a1[1].fade_in_sec, Rational::of(2, 5));
  EXPECT_EQ(a1[1].src_off_sec, Rational::of(12, 25));
  EXPECT_EQ(a1[1].gain, 0.5);
  EXPECT_TRUE(a1[0].from_crossfade && a1[1].from_crossfade);
  EXPECT_EQ(a1[2].fade_in_sec, Rational::of(1, 5));
  EXPECT_EQ(a1[2].fade_out_sec, Rational::of(1, 5));
  // A2: a pan curve around a sequence, as one clip at 48000 units a second.
  const auto& a2 = tracks[1];
  EXPECT_EQ(a2.name, "A2");
  ASSERT_EQ(a2.clips.size(), 1u);
  EXPECT_EQ(a2.clips[0].dur_sec, Rational::of(5, 2));
  EXPECT_EQ(a2.clips[0].pan_points, (std::vector<ClipKeyframe>{{0.0, 0.0}, {0.5, 0.5}, {1.0, 1.0}}));
  EXPECT_FALSE(a2.clips[0].gain);  // the gain group inside the sequence is not the clip's

  const auto video = read_aaf_video(kCorpus / "generated" / "full_4096.aaf");
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].start_sec, Rational(1));
  EXPECT_EQ(video[0].dur_sec, Rational(3));
  EXPECT_EQ(video[0].path, "/media/video clip.mov");
}

TEST(CorpusTimelines, PictureTrackInANestedScope) {
  // Media Composer's picture slot holds a nested scope of two sequences:
  // three clips (50, 51 and 74 frames at 24) and a mixdown; the first wins.
  const auto clips = read_aaf_video(kCorpus / "real" / "composite.aaf");
  ASSERT_EQ(clips.size(), 3u);
  const Rational starts[] = {Rational(0), Rational::of(50, 24), Rational::of(101, 24)};
  const Rational durs[] = {Rational::of(50, 24), Rational::of(51, 24), Rational::of(74, 24)};
  const Rational sources[] = {Rational(0), Rational::of(34, 24), Rational::of(299, 24)};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(clips[i].start_sec, starts[i]);
    EXPECT_EQ(clips[i].dur_sec, durs[i]);
    EXPECT_EQ(clips[i].src_off_sec, sources[i]);
    EXPECT_EQ(clips[i].path.value_or("").rfind("/C:/Avid MediaFiles/MXF/1/", 0), 0u);
  }
  // Premiere's picture scope holds only a filler: no picture clips.
  EXPECT_TRUE(read_aaf_video(kCorpus / "real" / "PR_Fades.aaf").empty());
}

TEST(CorpusTimelines, TheFirstTopLevelCompositionOfSeveral) {
  const aaf::File file = aaf::File::open(kCorpus / "real" / "multiple_top_level_mobs.aaf");
  EXPECT_EQ(choose_composition(file).get<std::string>("Name"), "nestTest2");
  // Twenty compositions, the top-level one stored after others.
  const aaf::File many = aaf::File::open(kCorpus / "real" / "linear_speed_effects.aaf");
  EXPECT_EQ(choose_composition(many).get<aaf::Auid>("UsageCode"),
            aaf::Auid::parse("0d010102-0101-0700-060e-2b3404010101"));
}

// --- Files the reader refuses, each with its sentence.

TEST(CorpusTimelines, RefusedFiles) {
  try {
    read_aaf_timeline(kCorpus / "README.md");
    ADD_FAILURE() << "not an AAF file";
  } catch (const aaf::NotAafFile& e) {
    EXPECT_EQ(std::string(e.what()), "The file 'README.md' is not an AAF file.");
  }
  try {
    read_aaf_timeline(kCorpus / "real" / "broken" / "one_clip.aaf");
    ADD_FAILURE() << "truncated";
  } catch (const aaf::Truncated& e) {
    EXPECT_EQ(std::string(e.what()).rfind("The file 'one_clip.aaf' is truncated", 0), 0u) << e.what();
  }
  EXPECT_THROW(read_aaf_video(kCorpus / "real" / "broken" / "one_clip.aaf"), aaf::Truncated);

  // A file without a composition: pyaaf2's minimal file, its one mob turned
  // into a master mob. A mob's class is its storage's class id, so the
  // change is the 16 bytes at offset 80 of the mob's directory entry.
  const fs::path dir = fs::temp_directory_path() / ("velmora_reader_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct RemoveAtEnd {
    fs::path dir;
    ~RemoveAtEnd() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } remove_at_end{dir};
  const fs::path path = dir / "no_composition.aaf";
  {
    std::ifstream in(kCorpus / "generated" / "minimal.aaf", std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    std::string bytes = whole.str();
    const std::string composition_class("\x01\x01\x01\x0d\x01\x01\x00\x35\x06\x0e\x2b\x34\x02\x06\x01\x01", 16);
    const std::string mobs_entry("M\0o\0b\0s\0-\0", 10);
    int patched = 0;
    for (auto at = bytes.find(composition_class); at != std::string::npos; at = bytes.find(composition_class, at + 1)) {
      if (at >= 80 && bytes.compare(at - 80, mobs_entry.size(), mobs_entry) == 0) {
        bytes[at + 7] = '\x36';  // MasterMob 0d010101-0101-3600-...
        ++patched;
      }
    }
    ASSERT_EQ(patched, 1);
    std::ofstream(path, std::ios::binary) << bytes;
  }
  {
    const aaf::File file = aaf::File::open(path);
    ASSERT_EQ(file.mobs().size(), 1u);
    EXPECT_EQ(file.mobs()[0].class_name(), "MasterMob");
    EXPECT_FALSE(choose_composition(file));
  }
  try {
    read_aaf_timeline(path);
    ADD_FAILURE() << "no composition";
  } catch (const FatalInputError& e) {
    EXPECT_STREQ(e.what(), "No timeline (CompositionMob) found in the AAF.");
  }
  EXPECT_TRUE(read_aaf_video(path).empty());
}

}  // namespace
}  // namespace velmora
