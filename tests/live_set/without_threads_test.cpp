// Where the system has no thread to give, or fewer than the work asks for,
// a set loads, is taken apart for the outline and saves as it does with all
// the threads it wants: each part that would have run beside the reading
// runs on the thread that reads, and the set saved is the same bytes.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/workers/internal.hpp"
#include "tests/live_set/test_util.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora::testing {
namespace {

constexpr int kTracks = 3;
constexpr int kClipsPerTrack = 3000;

// A set large enough that every part of a load asks for threads: over a
// megabyte of content (the check and the trimming beside the unpacking, the
// parallel deflate of a save) and thousands of clips (the clips read on
// several threads).
std::string large_set(const std::string& broken_at_end = "") {
  std::string xml = std::string(ALS_DECLARATION) + "<Ableton>\n<LiveSet>\n<Tracks>\n";
  for (int t = 0; t < kTracks; ++t) {
    xml += "<AudioTrack Id=\"" + std::to_string(t) + "\"><Name><EffectiveName Value=\"Track " + std::to_string(t) +
           "\" /></Name><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events>\n";
    for (int i = 0; i < kClipsPerTrack; ++i) {
      const std::string at = std::to_string(i);
      xml += "\t<AudioClip Id=\"" + at + "\" Time=\"" + at + "\">\n\t\t<CurrentStart Value=\"" + at +
             "\" />\n\t\t<CurrentEnd Value=\"" + std::to_string(i + 1) + "\" />\n\t\t<Name Value=\"" +
             std::string(120, static_cast<char>('a' + i % 26)) + "\" />\n\t</AudioClip>\n";
    }
    xml += "</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack>\n";
  }
  return xml + "</Tracks>\n<MainTrack><DeviceChain><Mixer><Tempo><Manual Value=\"97\" /></Tempo></Mixer>" +
         "</DeviceChain></MainTrack>\n</LiveSet>\n" + broken_at_end + "</Ableton>\n";
}

// Runs `f` with `threads` more threads to be had (negative: as many as it
// asks for), and then as many as before.
template <class F>
auto with_threads(int threads, F&& f) {
  struct Restore {
    ~Restore() { workers_internal::threads_left_for_tests = -1; }
  } restore;
  workers_internal::threads_left_for_tests = threads;
  return f();
}

// What the loads and the save of the set give.
struct Outcome {
  std::string reading_tree;
  std::string whole_tree;
  std::size_t outline_clips = 0;
  std::string outline_rest;
  std::vector<std::size_t> clips_per_track;
  std::int64_t last_clip_offset = 0;
  std::string read_while_checked;
  std::string saved;
  std::string refusal;
};

Outcome outcome_with(int threads, const fs::path& set, const fs::path& broken, const fs::path& saved_at) {
  Outcome o;
  const pugi::xml_document reading =
      with_threads(threads, [&] { return load_als(set, nullptr, AlsTree::for_reading); });
  o.reading_tree = serialize_als(reading);
  const std::vector<SessionTrack> tracks =
      with_threads(threads, [&] { return collect_session_clips(reading.document_element(), 120, 48000); });
  for (const SessionTrack& t : tracks) o.clips_per_track.push_back(t.clips.size());
  if (!tracks.empty() && !tracks.back().clips.empty()) o.last_clip_offset = tracks.back().clips.back().off;

  const pugi::xml_document whole = with_threads(threads, [&] { return load_als(set, nullptr, AlsTree::whole); });
  o.whole_tree = serialize_als(whole);

  std::mutex mutex;
  const pugi::xml_document rest = with_threads(threads, [&] {
    return load_als_outline(set, [&](std::size_t, pugi::xml_node) {
      const std::lock_guard lock(mutex);
      ++o.outline_clips;
    });
  });
  o.outline_rest = serialize_als(rest);

  pugi::xml_document read_doc;
  with_threads(threads, [&] {
    load_als_and_read(set, read_doc, [&] { o.read_while_checked = serialize_als(read_doc); });
    return 0;
  });

  fs::create_directories(saved_at.parent_path());
  with_threads(threads, [&] {
    save_als(whole, saved_at);
    return 0;
  });
  o.saved = read_file(saved_at);

  try {
    with_threads(threads, [&] { return load_als(broken, nullptr, AlsTree::for_reading); });
    ADD_FAILURE() << "the broken set was read";
  } catch (const LiveSetXmlError& e) {
    o.refusal = e.what();
  }
  return o;
}

TEST(LiveSetWithoutThreads, LoadsAndSavesAsWithEveryThreadItAsksFor) {
  TempDir dir;
  const std::string xml = large_set();
  ASSERT_GT(xml.size(), std::size_t{2} << 20);
  const fs::path set = write_gzip(dir / "large.als", xml);
  const fs::path broken = write_gzip(dir / "broken.als", large_set("<Broken>"));

  // Each save in a folder of its own, under the one name the gzip header
  // records.
  const Outcome all = outcome_with(-1, set, broken, dir / "all" / "Saved.als");
  // The set as written, read by each road.
  EXPECT_TRUE(all.whole_tree == xml);
  EXPECT_EQ(all.outline_clips, static_cast<std::size_t>(kTracks * kClipsPerTrack));
  EXPECT_EQ(all.clips_per_track, std::vector<std::size_t>(kTracks, kClipsPerTrack));
  // One beat at 120 BPM is half a second.
  EXPECT_EQ(all.last_clip_offset, std::int64_t{kClipsPerTrack - 1} * 24000);
  EXPECT_TRUE(all.read_while_checked == all.reading_tree);
  EXPECT_EQ(gunzip(all.saved, "saved"), xml);
  EXPECT_NE(all.refusal.find("is not well-formed XML"), std::string::npos) << all.refusal;

  // No thread at all, and each number that starts some of what is asked for
  // and not the rest.
  for (const int threads : {0, 1, 2, 3, 4, 6}) {
    SCOPED_TRACE(threads);
    const Outcome o = outcome_with(threads, set, broken, dir / std::to_string(threads) / "Saved.als");
    EXPECT_TRUE(o.reading_tree == all.reading_tree);
    EXPECT_TRUE(o.whole_tree == all.whole_tree);
    EXPECT_EQ(o.outline_clips, all.outline_clips);
    EXPECT_TRUE(o.outline_rest == all.outline_rest);
    EXPECT_EQ(o.clips_per_track, all.clips_per_track);
    EXPECT_EQ(o.last_clip_offset, all.last_clip_offset);
    EXPECT_TRUE(o.read_while_checked == all.read_while_checked);
    EXPECT_TRUE(o.saved == all.saved);
    EXPECT_EQ(o.refusal, all.refusal);
  }
}

}  // namespace
}  // namespace velmora::testing
