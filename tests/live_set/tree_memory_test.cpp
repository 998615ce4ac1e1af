// The memory of loaded trees: documents that loading built live on after it,
// are edited, copied and ended on other threads, beside documents whose
// memory came from the heap, and what they held (with what a reading tree's
// room held beyond it) goes back to the system.

#include <gmock/gmock.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.hpp"

namespace velmora {
namespace {

using namespace velmora::testing;

std::string clip_name(int track, int clip) {
  std::string name = "t";
  name += std::to_string(track);
  name += " c";
  name += std::to_string(clip);
  return name;
}

// A set of `tracks` audio tracks of `clips` clips each, every clip named by
// its track and index, so that a tree can be checked value by value.
std::string set_text(int tracks, int clips) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\"><LiveSet><Tracks>";
  for (int t = 0; t < tracks; ++t) {
    xml += "<AudioTrack Id=\"" + std::to_string(t) + "\"><Events>";
    for (int c = 0; c < clips; ++c) {
      xml += "<AudioClip Id=\"" + std::to_string(c) + "\"><Name Value=\"" + clip_name(t, c) +
             "\" /><CurrentStart Value=\"" + std::to_string(4 * c) + "\" /></AudioClip>";
    }
    xml += "</Events></AudioTrack>";
  }
  return xml + "</Tracks></LiveSet></Ableton>\n";
}

// Every clip of the tree holds the name set_text gave it.
void expect_clips(const pugi::xml_document& doc, int tracks, int clips) {
  int t = 0;
  for (pugi::xml_node track : doc.document_element().child("LiveSet").child("Tracks").children("AudioTrack")) {
    int c = 0;
    for (pugi::xml_node clip : track.child("Events").children("AudioClip")) {
      ASSERT_EQ(clip.child("Name").attribute("Value").value(), clip_name(t, c));
      ++c;
    }
    ASSERT_EQ(c, clips);
    ++t;
  }
  ASSERT_EQ(t, tracks);
}

// A line of the process's status in KiB ("VmSize:", "VmRSS:").
long status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// The process's mapped memory, and the memory it has in use.
long mapped_kib() { return status_kib("VmSize:"); }
long resident_kib() { return status_kib("VmRSS:"); }

TEST(TreeMemory, LoadedDocumentsOutliveTheLoadAndEndOnAnyThread) {
  TempDir dir;
  constexpr int kTracks = 40, kClips = 500;  // a tree of several megabytes
  const fs::path path = write_gzip(dir / "Set.als", set_text(kTracks, kClips));
  // A document from the heap, made before any set is read, ends among them.
  pugi::xml_document before;
  before.append_child("Before").append_attribute("Value").set_value("kept");

  // Every third is a reading tree, parsed into room backed ahead of it.
  std::vector<pugi::xml_document> docs(6);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    readers.emplace_back([&, i] {
      docs[i] = i % 3 == 0   ? load_als(path, nullptr, AlsTree::for_reading)
                : i % 3 == 1 ? load_als(path)
                             : parse_als_xml(set_text(kTracks, kClips), "test");
    });
  }
  for (std::thread& r : readers) r.join();
  for (const pugi::xml_document& doc : docs) expect_clips(doc, kTracks, kClips);

  // Edited after loading: the new nodes come from the heap, beside the
  // loaded ones.
  pugi::xml_node added = docs[0].document_element().append_child("Added");
  added.append_attribute("Value").set_value(std::string(100000, 'x').c_str());
  docs[0].document_element().remove_child("LiveSet");
  pugi::xml_document copy;
  copy.reset(docs[1]);

  std::vector<std::thread> enders;
  for (pugi::xml_document& doc : docs) enders.emplace_back([&doc] { doc.reset(); });
  for (std::thread& e : enders) e.join();

  expect_clips(copy, kTracks, kClips);
  EXPECT_EQ(std::string(before.child("Before").attribute("Value").value()), "kept");
}

TEST(TreeMemory, EndedDocumentsGiveTheirMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
#endif
  TempDir dir;
  const fs::path path = write_gzip(dir / "Set.als", set_text(100, 500));
  // Once, so that what stays for good (the heap's arenas) is there before
  // counting.
  load_als(path);
  const long baseline = mapped_kib();
  ASSERT_GT(baseline, 0);
  for (int i = 0; i < 10; ++i) {
    pugi::xml_document doc = load_als(path);
    ASSERT_TRUE(doc.document_element());
  }
  // Each tree takes tens of megabytes; ten kept would take hundreds.
  EXPECT_LT(mapped_kib() - baseline, 64 * 1024);

  // A reading tree is parsed into room backed ahead of it; what the tree
  // left of the room goes back with the load, the rest with the tree.
  // Counted in memory in use: the threads it is read with keep heap arenas
  // of address space for good.
  load_als(path, nullptr, AlsTree::for_reading);
  const long in_use = resident_kib();
  ASSERT_GT(in_use, 0);
  for (int i = 0; i < 10; ++i) {
    pugi::xml_document doc = load_als(path, nullptr, AlsTree::for_reading);
    ASSERT_TRUE(doc.document_element());
  }
  EXPECT_LT(resident_kib() - in_use, 64 * 1024);

  // Trees far smaller than their room (clips of long names) keep no more
  // than themselves and their text while they live.
  std::string names = std::string(ALS_DECLARATION) + "<Ableton><LiveSet><Tracks><AudioTrack><Events>";
  for (int c = 0; c < 1000; ++c) names += "<AudioClip><Name Value=\"" + std::string(2000, 'n') + "\" /></AudioClip>";
  names += "</Events></AudioTrack></Tracks></LiveSet></Ableton>\n";
  const fs::path long_names = write_gzip(dir / "Names.als", names);
  load_als(long_names, nullptr, AlsTree::for_reading);
  const long before_kept = resident_kib();
  std::vector<pugi::xml_document> kept(10);
  for (pugi::xml_document& doc : kept) doc = load_als(long_names, nullptr, AlsTree::for_reading);
  EXPECT_LT(resident_kib() - before_kept, static_cast<long>(kept.size() * 2 * names.size() / 1024));
}

}  // namespace
}  // namespace velmora
