// The memory of loaded trees: documents that loading built live on after it,
// are edited, copied and ended on other threads, beside documents whose
// memory came from the heap, and what they held goes back to the system.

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

// The process's mapped memory in KiB.
long mapped_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

TEST(TreeMemory, LoadedDocumentsOutliveTheLoadAndEndOnAnyThread) {
  TempDir dir;
  constexpr int kTracks = 40, kClips = 500;  // a tree of several megabytes
  const fs::path path = write_gzip(dir / "Set.als", set_text(kTracks, kClips));
  // A document from the heap, made before any set is read, ends among them.
  pugi::xml_document before;
  before.append_child("Before").append_attribute("Value").set_value("kept");

  std::vector<pugi::xml_document> docs(6);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    readers.emplace_back([&, i] {
      docs[i] = i % 2 ? load_als(path) : parse_als_xml(set_text(kTracks, kClips), "test");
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
}

}  // namespace
}  // namespace velmora
