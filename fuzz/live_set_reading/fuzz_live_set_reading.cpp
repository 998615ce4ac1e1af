// Reads one set three ways, as the programs do: the whole tree (what a
// conversion that saves the set reads), the reading tree (the exports and
// the validator) and the outline (the window's summary, each audio clip
// parsed on its own). Input that starts like gzip is the set's file; any
// other input is its content, packed first.
//
// The reading tree refuses what the whole tree refuses, in the same
// sentence, and its readers read what they read in the whole tree. The
// outline parses the XML without checking it: of a set that the whole tree
// cannot unpack it gives the same sentence; of a set the whole tree reads
// it either refuses the XML (the window then reads the set whole) or hands
// on each outermost audio clip, read as the reading tree reads it, and
// stands one element in for each.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "fuzz/memory_file.hpp"
#include "velmora/live_set/live_set.hpp"

namespace {

using namespace velmora;

// The content as one gzip member, as a set's file holds it.
std::string gzipped(std::string_view content) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&zs, static_cast<uLong>(content.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A number as its bits: both trees parse the same text.
std::string bits(double x) {
  std::uint64_t b = 0;
  std::memcpy(&b, &x, sizeof b);
  return std::to_string(b);
}

std::string clip_summary(pugi::xml_node clip) {
  std::string s = clip_name(clip) + '|' + std::to_string(clip_file_duration(clip)) + '|' +
                  std::to_string(clip_file_sample_rate(clip)) + '|' + bits(clip_gain(clip)) + '|';
  for (const WarpMarker& m : warp_markers(clip)) s += bits(m.seconds) + ',' + bits(m.beats) + ';';
  const FileReference ref = clip_file_reference(clip);
  s += '|' + ref.absolute.value_or("-") + '|' + ref.relative.value_or("-") + '|' + ref.name + '|' +
       std::to_string(static_cast<int>(ref.relative_to)) + '|';
  for (const bool warped : {false, true}) {
    const ClipFades f = clip_fades(clip, 120.0, warped);
    s += bits(f.fade_in_sec) + ',' + bits(f.fade_out_sec) + ',' + (f.fade_nonlinear ? "curved;" : "linear;");
  }
  return s;
}

std::string tree_summary(pugi::xml_node root) {
  const std::optional<double> tempo = read_tempo(root);
  std::string s = (tempo ? bits(*tempo) : "-") + (is_unopened_import(root) ? " unopened" : " saved") +
                  (has_tempo_automation(root) ? " automated\n" : " steady\n");
  for (const auto& [index, track] : iter_audio_tracks(root)) {
    s += std::to_string(index) + ' ' + track_name(track, "-") + '\n';
    for (pugi::xml_node clip : iter_audio_clips(track)) s += "  " + clip_summary(clip) + '\n';
  }
  return s;
}

// The audio clips that lie in no other audio clip, in document order.
std::vector<pugi::xml_node> outermost_clips(pugi::xml_node root) {
  std::vector<pugi::xml_node> clips;
  for_each_element(root, [&](pugi::xml_node n) {
    if (std::strcmp(n.name(), "AudioClip") != 0) return;
    for (pugi::xml_node up = n.parent(); up; up = up.parent()) {
      if (std::strcmp(up.name(), "AudioClip") == 0) return;
    }
    clips.push_back(n);
  });
  return clips;
}

// A load's tree, or the sentence and kind of its refusal.
struct Outcome {
  pugi::xml_document doc;
  std::string refusal;
  bool xml_fault = false;
};

template <class Load>
void load_into(Outcome& o, Load&& load) {
  try {
    o.doc = load();
  } catch (const LiveSetXmlError& e) {
    o.refusal = e.what();
    o.xml_fault = true;
  } catch (const LiveSetReadError& e) {
    o.refusal = e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz_support::MemoryFile file("fuzz.als");
  const bool gz = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  if (gz) {
    file.set(data, size);
  } else {
    const std::string packed = gzipped(std::string_view(reinterpret_cast<const char*>(data), size));
    file.set(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
  }
  const std::string& path = file.path();

  Outcome whole;
  load_into(whole, [&] { return load_als(path, nullptr, AlsTree::whole); });
  Outcome reading;
  load_into(reading, [&] { return load_als(path, nullptr, AlsTree::for_reading); });
  if (whole.refusal != reading.refusal) std::abort();
  if (whole.refusal.empty() &&
      tree_summary(whole.doc.document_element()) != tree_summary(reading.doc.document_element())) {
    std::abort();
  }

  std::mutex mutex;
  std::vector<std::optional<std::string>> visited;
  Outcome outline;
  load_into(outline, [&] {
    return load_als_outline(path, [&](std::size_t index, pugi::xml_node clip) {
      std::string summary = clip_summary(clip);
      const std::lock_guard lock(mutex);
      if (visited.size() <= index) visited.resize(index + 1);
      visited[index] = std::move(summary);
    });
  });
  if (!whole.refusal.empty()) {
    // What cannot be unpacked is refused alike; XML is not checked here.
    if (!whole.xml_fault && outline.refusal != whole.refusal) std::abort();
    return 0;
  }
  if (!outline.refusal.empty()) {
    if (!outline.xml_fault) std::abort();
    return 0;
  }
  const std::vector<pugi::xml_node> clips = outermost_clips(reading.doc.document_element());
  if (visited.size() != clips.size()) std::abort();
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (!visited[i] || *visited[i] != clip_summary(clips[i])) std::abort();
  }
  std::size_t stand_ins = 0;
  for_each_element(outline.doc.document_element(), [&](pugi::xml_node n) {
    if (std::strcmp(n.name(), "AudioClip") == 0) ++stand_ins;
  });
  if (stand_ins != clips.size()) std::abort();
  return 0;
}
