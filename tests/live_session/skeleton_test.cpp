// The empty-set template: built from the readable XML in the sources, it
// holds everything the builder writes into, and its donor track and clip
// have exactly the structure real Live 11 and 12 sets give those elements.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/live_session/test_util.hpp"
#include "tests/support/support.hpp"
#include "velmora/live_session/internal.hpp"
#include "velmora/validate/validate.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;

// The embedded text decodes to gzip data whose header was written the same way on every build
// machine.
TEST(Skeleton, IsTheReadableTemplateAsDeterministicGzip) {
  const std::string gz = live_session_internal::base64_decode(SKELETON_B64);
  ASSERT_GT(gz.size(), 10u);
  // 0x1f 0x8b is the gzip magic number.
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  EXPECT_EQ(gz[3], 0) << "no name or other optional header fields";
  EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "no time of writing";
  // 255 is the gzip value for an unknown operating system, so the header does not depend on where
  // it was built.
  EXPECT_EQ(static_cast<unsigned char>(gz[9]), 255) << "no system byte of the build machine";
  const std::string source = read_file(fs::path(VELMORA_SOURCE_DIR) / "velmora/live_session/skeleton.xml");
  // Unpacked, it must equal the readable skeleton.xml in the sources byte for byte.
  EXPECT_EQ(gunzip(gz, "template"), source);
}

TEST(Skeleton, Base64DecoderRefusesDamagedText) {
  EXPECT_EQ(live_session_internal::base64_decode("TWFu"), "Man");
  EXPECT_EQ(live_session_internal::base64_decode("TWE="), "Ma");
  EXPECT_EQ(live_session_internal::base64_decode("TQ=="), "M");
  EXPECT_EQ(live_session_internal::base64_decode(""), "");
  // Refused: a length that is not a multiple of four, padding in the middle, a character outside
  // the alphabet, data after padding, and padding alone.
  for (const char* bad : {"TWF", "TW=u", "T@Fu", "TQ==TWFu", "===="}) {
    EXPECT_THROW(live_session_internal::base64_decode(bad), Error) << bad;
  }
  // Valid base64 that is not gzip is still refused when the skeleton is decoded.
  EXPECT_THROW(decode_session_skeleton("TWFu"), Error);  // not gzip data
}

// Ids on these tags are pointee ids: any tag ending in Target, plus Pointee.
bool is_pointee_tag(std::string_view tag) { return tag.ends_with("Target") || tag == "Pointee"; }

TEST(Skeleton, HoldsWhatTheBuilderWritesInto) {
  const pugi::xml_document doc = decode_session_skeleton();
  const pugi::xml_node root = doc.document_element();
  ASSERT_STREQ(root.name(), "Ableton");

  EXPECT_FALSE(find_all_path(root, ".//Tempo/Manual").empty());
  const pugi::xml_node tracks = find_path(root, ".//Tracks");
  ASSERT_TRUE(tracks);
  // Exactly one AudioTrack serves as the donor that every new track is copied from.
  EXPECT_EQ(find_all_path(tracks, "AudioTrack").size(), 1u);
  EXPECT_TRUE(tracks.child("ReturnTrack"));
  const pugi::xml_node track = tracks.child("AudioTrack");
  for (const char* path : {"Color", "Name/EffectiveName", "Name/UserName", "AutomationEnvelopes",
                           ".//DeviceChain/Mixer/Speaker/Manual", ".//DeviceChain/Mixer/Pan/Manual",
                           ".//DeviceChain/Mixer/Pan/AutomationTarget", ".//DeviceChain/Mixer/Volume/AutomationTarget"}) {
    EXPECT_TRUE(find_path(track, path)) << path;
  }
  const pugi::xml_node events = find_path(track, ".//MainSequencer/Sample/ArrangerAutomation/Events");
  ASSERT_TRUE(events);
  // Exactly one donor clip, the model for every clip written.
  EXPECT_EQ(find_all_path(events, "AudioClip").size(), 1u);
  const pugi::xml_node clip = events.child("AudioClip");
  for (const char* path :
       {"CurrentStart", "CurrentEnd", "IsWarped", "FreezeStart", "FreezeEnd", "Name", "Color", "SampleVolume",
        "Fades/FadeInLength", "Fades/FadeOutLength", "Fades/IsDefaultFadeIn", "Fades/IsDefaultFadeOut",
        "Fades/CrossfadeInState", "Loop/LoopStart", "Loop/StartRelative", "Loop/HiddenLoopStart", "Loop/LoopOn",
        "Loop/LoopEnd", "Loop/OutMarker", "Loop/HiddenLoopEnd", "SampleRef/FileRef/Path",
        "SampleRef/FileRef/RelativePathType", "SampleRef/FileRef/RelativePath", "SampleRef/FileRef/OriginalFileSize",
        "SampleRef/FileRef/OriginalCrc", ".//TimeSignature/TimeSignatures/RemoteableTimeSignature/Numerator"}) {
    EXPECT_TRUE(find_path(clip, path)) << path;
  }
  EXPECT_EQ(get_val(clip, "SampleRef/DefaultDuration"), VELMORA_SKELETON_DUR);
  EXPECT_TRUE(clip.attribute("Id") && clip.attribute("Time"));

  // Pointee elements of the track carry ids (a routing's Target names a
  // route, not a pointee); the clip holds none (its copies are not
  // renumbered).
  for_each_element(track, [&](pugi::xml_node el) {
    // A bare Target tag names a route, not a pointee, so it is allowed to carry no Id.
    if (is_pointee_tag(el.name()) && std::string_view(el.name()) != "Target") {
      EXPECT_TRUE(el.attribute("Id")) << el.name();
    }
  });
  for_each_element(clip, [&](pugi::xml_node el) { EXPECT_FALSE(is_pointee_tag(el.name())) << el.name(); });

  // Every Id is a whole number; NextPointeeId lies above every pointee id.
  std::int64_t largest = 0;
  for_each_element(root, [&](pugi::xml_node el) {
    if (const pugi::xml_attribute id = el.attribute("Id")) {
      const auto n = parse_whole(id.value());
      // Any Id that does not parse as a whole number stops the test; only pointee tags count
      // toward largest.
      ASSERT_TRUE(n) << el.name() << " Id " << id.value();
      if (is_pointee_tag(el.name())) largest = std::max(largest, *n);
    }
  });
  const auto next = parse_whole(get_val(root, ".//NextPointeeId").value_or(""));
  ASSERT_TRUE(next);
  EXPECT_GT(*next, largest);
  EXPECT_TRUE(find_path(root, ".//Locators"));
  // The inner Locators list starts empty, so every locator in a built set comes from the timeline.
  EXPECT_TRUE(find_path(root, ".//Locators/Locators").first_child().empty()) << "no locators of its own";
}

// Tag path of an element below `top` ("AudioTrack/DeviceChain/Mixer").
std::string tag_path(pugi::xml_node el, pugi::xml_node top) {
  std::string path = el.name();
  // Prepends each ancestor's name up to and including top itself, then stops at top's parent.
  for (pugi::xml_node p = el.parent(); p && p != top.parent(); p = p.parent()) path = std::string(p.name()) + "/" + path;
  return path;
}

// Names of element children only, in order; text and other node kinds are skipped.
std::vector<std::string> child_tags(pugi::xml_node el) {
  std::vector<std::string> out;
  for (pugi::xml_node c : el.children()) {
    if (c.type() == pugi::node_element) out.emplace_back(c.name());
  }
  return out;
}

// Tag path below each AudioTrack (or arrangement AudioClip) -> every list of
// child tags such elements have in the set.
using Shapes = std::map<std::string, std::set<std::vector<std::string>>>;

void add_shapes(pugi::xml_node top, Shapes& shapes) {
  // Records, under each element's tag path, the list of child tags that element has.
  for_each_element(top, [&](pugi::xml_node el) { shapes[tag_path(el, top)].insert(child_tags(el)); });
}

TEST(Skeleton, DonorTrackAndClipHaveTheStructureOfRealLiveSets) {
  Shapes track_shapes;
  Shapes clip_shapes;
  int sets = 0;
  for (const auto& entry : fs::directory_iterator(velmora::test_support::corpus_dir() / "als")) {
    const std::string name = entry.path().filename().string();
    // Only sets whose names start with L11. or L12. and end in .als are read.
    if (!(name.starts_with("L11.") || name.starts_with("L12.")) || entry.path().extension() != ".als") continue;
    ++sets;
    const pugi::xml_document doc = load_als(entry.path());
    for (const auto& [index, track] : iter_audio_tracks(doc.document_element())) {
      add_shapes(track, track_shapes);
      for (pugi::xml_node clip : iter_audio_clips(track)) add_shapes(clip, clip_shapes);
    }
  }
  // At least four real sets must be found, so the shapes are not drawn from a single example.
  ASSERT_GE(sets, 4);

  const pugi::xml_document doc = decode_session_skeleton();
  const pugi::xml_node track = find_path(doc.document_element(), ".//Tracks/AudioTrack");
  const pugi::xml_node clip = find_path(track, ".//MainSequencer/Sample/ArrangerAutomation/Events/AudioClip");
  int checked = 0;
  for_each_element(clip, [&](pugi::xml_node el) {
    const std::string path = tag_path(el, clip);
    // Every element of the donor clip must have a child-tag list that some real clip shows at the
    // same path.
    EXPECT_TRUE(clip_shapes[path].count(child_tags(el))) << "clip element " << path;
    ++checked;
  });
  // The track as every copy has it: without the donor clip.
  pugi::xml_document track_only;
  // A copy is changed, so removing the clip leaves the decoded donor as it was.
  pugi::xml_node copy = track_only.append_copy(track);
  pugi::xml_node events = find_path(copy, ".//MainSequencer/Sample/ArrangerAutomation/Events");
  events.remove_child(events.child("AudioClip"));
  for_each_element(copy, [&](pugi::xml_node el) {
    const std::string path = tag_path(el, copy);
    EXPECT_TRUE(track_shapes[path].count(child_tags(el))) << "track element " << path;
    ++checked;
  });
  // More than 300 elements must be compared, so the check cannot pass by walking almost nothing.
  EXPECT_GT(checked, 300);
}

}  // namespace
}  // namespace velmora
