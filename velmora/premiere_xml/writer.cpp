// Writing planned tracks as one xmeml sequence, laid out as Premiere lays out
// its own exports: each track an exploded stereo pair of audio tracks whose
// clip items link to each other, fades and crossfades as transition items,
// and each media file defined once and referenced by id afterwards.

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"
#include "velmora/premiere_xml/internal.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"
#include "velmora/premiere_xml/xml_stream.hpp"

namespace velmora {

using namespace premiere_xml_internal;

pugi::xml_node _rate_el(pugi::xml_node parent, std::int64_t timebase, bool ntsc) {
  pugi::xml_node rate = parent.append_child("rate");
  rate.append_child("timebase").text().set(std::to_string(timebase).c_str());
  rate.append_child("ntsc").text().set(ntsc ? "TRUE" : "FALSE");
  return rate;
}

namespace {

std::string absolute_key(const std::string& path) { return absolute_media_path(path); }

// "<prefix><number>" (built by appending: GCC 12 misreads `"x" + to_string`).
std::string numbered(const char* prefix, std::int64_t number) {
  std::string s(prefix);
  s += std::to_string(number);
  return s;
}

std::string final_component(const std::string& path) { return utf8::from_path(utf8::to_path(path).filename()); }

// What one media file carries and how long its definition must say it is.
struct Capability {
  bool audio = false;
  bool video = false;
  std::int64_t max_out = 1;  // frames
  std::optional<std::int64_t> fsr;
  bool mono = false;
};

struct ClipSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// One planned entry as it is written: its frames on the timeline, the media
// frame it starts at and the crossfade zone it opens with (0: none).
struct Placed {
  const PlanEntry* e = nullptr;
  ClipSpan s;
  std::int64_t src = 0;
  std::int64_t zone = 0;
  bool crossfade = false;  // opens with a crossfade from the clip before it
};

// The sequence is written as a stream: a first pass over the plan places
// every clip and finds what the document states before the clips (the
// sequence's length, each file's definition, a clip's end that a crossfade
// after it replaces), the second writes the elements in document order.
class Writer {
 public:
  Writer(const TimelineOrigin& timecode, std::int64_t sr, const std::map<std::string, int>& channels)
      : rate_{timecode.rate.timebase, timecode.rate.ntsc, timecode.rate.drop, timecode.rate.fps()},
        sr_(sr),
        tc_start_(timecode.start_frame) {
    if (sr_ <= 0) throw Error("The sample rate of a Premiere XML export must be positive.");
    for (const auto& [path, count] : channels) {
      if (count == 1) mono_.insert(absolute_key(path));
    }
  }

  std::int64_t fr(std::int64_t samples) const {
    const Rational frames = Rational::of(samples, sr_) * rate_.fps;
    const auto value = to_int64(frames.round_half_even());
    if (!value) throw Error("A clip position is too large for a Premiere XML export.");
    return *value;
  }

  // Everything that can fail on the plan's values, before a byte is written.
  void place(const std::vector<PlannedTrack>& tracks, const std::vector<TimelineMarker>& markers,
             const TrackPlan* video_items) {
    // Every file definition needs its final length, so all uses are seen first.
    if (video_items) {
      for (const PlanEntry& e : *video_items) {
        if (has_path(e)) cap(*e.clip->path, "video", fr(e.src + e.dur), std::nullopt);
      }
    }
    for (const PlannedTrack& t : tracks) {
      for (const PlanEntry& e : t.plan) {
        if (!has_path(e)) continue;
        const std::string key =
            cap(*e.clip->path, "audio", std::max(fr(e.src + e.dur), media_frames(*e.clip)), e.clip->file_sr);
        const std::string low = ascii_lower(key);
        for (const auto ext : VIDEO_EXTS) {
          if (low.size() >= ext.size() && low.compare(low.size() - ext.size(), ext.size(), ext) == 0) {
            caps_[key].video = true;
          }
        }
      }
    }
    if (video_items) {
      for (std::size_t i = 0; i < video_items->size(); ++i) {
        const PlanEntry& e = (*video_items)[i];
        const auto s = span(e, i + 1 < video_items->size() ? &(*video_items)[i + 1] : nullptr);
        if (!s) continue;
        const Placed item{&e, *s, fr(e.src), 0, false};
        total_end_ = std::max(total_end_, s->end);
        if (has_path(e)) raise_out(*e.clip->path, item.src + (s->end - s->start));
        picture_.push_back(item);
      }
    }
    placed_.reserve(tracks.size());
    for (const PlannedTrack& track : tracks) placed_.push_back(place_track(track));
    for (const TimelineMarker& m : markers) {
      const auto frame = to_int64((m.sec * rate_.fps).round_half_even());
      if (!frame) throw Error("A marker lies too far out for a Premiere XML export.");
      marker_frames_.push_back(*frame);
    }
  }

  void write(XmlStream& out, const std::string& seq_name, const std::vector<PlannedTrack>& tracks,
             const std::vector<TimelineMarker>& markers) {
    out.open("xmeml", {{"version", "4"}});
    out.open("sequence", {{"id", "sequence-1"}, {"explodedTracks", "true"}});
    // Children in the order Premiere writes them: duration, rate, name,
    // media, timecode, markers.
    out.leaf("duration", total_end_);
    rate_el(out);
    out.leaf("name", seq_name);
    out.open("media");
    out.open("video");
    out.open("format");
    out.open("samplecharacteristics");
    rate_el(out);
    out.leaf("width", "1920");
    out.leaf("height", "1080");
    out.leaf("pixelaspectratio", "square");
    out.leaf("fielddominance", "none");
    out.close();
    out.close();
    if (!picture_.empty()) {
      out.open("track");
      for (const Placed& item : picture_) write_picture_item(out, item);
      out.close();
    }
    out.close();
    out.open("audio");
    out.leaf("numOutputChannels", "2");
    out.open("format");
    out.open("samplecharacteristics");
    out.leaf("depth", "16");
    out.leaf("samplerate", sr_);
    out.close();
    out.close();
    out.open("outputs");
    for (int k = 1; k <= 2; ++k) {
      out.open("group");
      out.leaf("index", k);
      out.leaf("numchannels", "1");
      out.leaf("downmix", "0");
      out.open("channel");
      out.leaf("index", k);
      out.close();
      out.close();
    }
    out.close();
    for (std::size_t ti = 0; ti < tracks.size(); ++ti) write_track(out, tracks[ti], placed_[ti], static_cast<std::int64_t>(ti));
    out.close();
    out.close();
    out.open("timecode");
    rate_el(out);
    // Premiere writes a drop-frame label with semicolons throughout.
    std::string label =
        timecode_text(tc_start_, TimecodeRate{rate_.timebase, rate_.ntsc, rate_.drop && rate_.ntsc});
    if (rate_.drop) std::replace(label.begin(), label.end(), ':', ';');
    out.leaf("string", label);
    out.leaf("frame", tc_start_);
    out.leaf("displayformat", rate_.drop ? "DF" : "NDF");
    out.close();
    for (std::size_t i = 0; i < markers.size(); ++i) {
      out.open("marker");
      out.leaf("comment", "");
      out.leaf("name", markers[i].name);
      out.leaf("in", marker_frames_[i]);
      out.leaf("out", "-1");
      out.close();
    }
    out.close();
    out.close();
  }

  const std::vector<const PlanEntry*>& left_out() const { return left_out_; }

 private:
  // The media file's own length in frames, 0 when unknown: a file's
  // duration is the media's, not only as much of it as the clips use.
  std::int64_t media_frames(const DeliveredClip& c) const {
    if (c.file_dur <= 0 || c.file_sr <= 0) return 0;
    return to_int64((Rational::of(c.file_dur, c.file_sr) * rate_.fps).round_half_even()).value_or(0);
  }

  static bool has_path(const PlanEntry& e) {
    if (!e.clip) throw Error("A planned clip without its clip record cannot be written.");
    return e.clip->path && !e.clip->path->empty();
  }

  std::string cap(const std::string& path, std::string_view kind, std::int64_t out_frames,
                  std::optional<std::int64_t> fsr) {
    const std::string key = absolute_key(path);
    Capability& c = caps_[key];
    (kind == "audio" ? c.audio : c.video) = true;
    c.max_out = std::max(c.max_out, out_frames);
    if (fsr && *fsr != 0 && !c.fsr) c.fsr = fsr;
    c.mono = mono_.count(key) > 0;
    return key;
  }

  // Each file's definition must be at least as long as the furthest out
  // point of a clip item that uses it.
  void raise_out(const std::string& path, std::int64_t out_frame) {
    std::int64_t& furthest = furthest_out_[absolute_key(path)];
    furthest = std::max(furthest, out_frame);
  }

  // Start and end frames of an entry, or none when it rounds to nothing and
  // the next entry takes over its frame.
  std::optional<ClipSpan> span(const PlanEntry& e, const PlanEntry* next) {
    ClipSpan s{fr(e.off), fr(e.off + e.dur)};
    if (s.end <= s.start) {
      if (next && fr(next->off) <= s.start) {
        left_out_.push_back(&e);
        return std::nullopt;
      }
      s.end = s.start + 1;
    }
    return s;
  }

  std::vector<Placed> place_track(const PlannedTrack& track) {
    std::vector<Placed> placed;
    placed.reserve(track.plan.size());
    for (std::size_t i = 0; i < track.plan.size(); ++i) {
      const PlanEntry& e = track.plan[i];
      const auto s = span(e, i + 1 < track.plan.size() ? &track.plan[i + 1] : nullptr);
      if (!s) continue;
      total_end_ = std::max(total_end_, s->end);
      const std::int64_t src = fr(e.src);
      std::int64_t zone = 0;
      if (e.xfade && !placed.empty()) zone = unfold_zone(fr(e.xfade->pre)).zone;
      if (zone > src) {
        // The crossfade plays the incoming clip's media from `zone` frames
        // before its offset; with less media there, the clip would start
        // late. Keep the part that fits, or a plain cut.
        if (src > 0) {
          zone = src;
        } else {
          zone = 0;
          emit("NOTE: Crossfade into \"" + clip_name(*e.clip) + "\" on track \"" + track.name +
               "\" written as a cut: the clip's media has nothing before its start to fade from.");
        }
      }
      const Placed item{&e, *s, src, zone, zone != 0 && !placed.empty()};
      if (has_path(e)) {
        const std::int64_t in = item.crossfade ? std::max<std::int64_t>(src - zone, 0) : src;
        raise_out(*e.clip->path, in + (s->end - s->start) + (item.crossfade ? zone : 0));
      }
      placed.push_back(item);
    }
    return placed;
  }

  static std::string clip_name(const DeliveredClip& c) {
    if (!c.name.empty()) return c.name;
    if (c.path && !c.path->empty()) return final_component(*c.path);
    return "clip";
  }

  bool is_mono(const DeliveredClip& c) const { return c.path && mono_.count(absolute_key(*c.path)) > 0; }

  void rate_el(XmlStream& out) const {
    out.open("rate");
    out.leaf("timebase", rate_.timebase);
    out.leaf("ntsc", rate_.ntsc ? "TRUE" : "FALSE");
    out.close();
  }

  // The file's definition at its first use, its id afterwards.
  void file_el(XmlStream& out, const std::string& path) {
    const std::string key = absolute_key(path);
    if (const auto it = file_ids_.find(key); it != file_ids_.end()) {
      out.leaf("file", "", {{"id", it->second}});
      return;
    }
    const std::string id = numbered("file-", static_cast<std::int64_t>(file_ids_.size()) + 1);
    file_ids_[key] = id;
    out.open("file", {{"id", id}});
    out.leaf("name", final_component(key));
    out.leaf("pathurl", _url_from_path(utf8::to_path(key)));
    rate_el(out);
    Capability c;
    c.audio = true;
    if (const auto it = caps_.find(key); it != caps_.end()) c = it->second;
    std::int64_t duration = c.max_out;
    if (const auto it = furthest_out_.find(key); it != furthest_out_.end()) duration = std::max(duration, it->second);
    out.leaf("duration", duration);
    out.open("media");
    if (c.video) {
      out.open("video");
      out.open("samplecharacteristics");
      rate_el(out);
      out.leaf("width", "1920");
      out.leaf("height", "1080");
      out.close();
      out.close();
    }
    if (c.audio || !c.video) {
      out.open("audio");
      out.open("samplecharacteristics");
      out.leaf("depth", "16");
      out.leaf("samplerate", c.fsr.value_or(sr_));
      out.close();
      out.leaf("channelcount", c.mono ? "1" : "2");
      out.close();
    }
    out.close();
    out.close();
  }

  void write_picture_item(XmlStream& out, const Placed& item) {
    const PlanEntry& e = *item.e;
    ++n_item_;
    out.open("clipitem", {{"id", numbered("clipitem-", n_item_)}});
    out.leaf("name", clip_name(*e.clip));
    out.leaf("enabled", e.clip->disabled ? "FALSE" : "TRUE");
    out.leaf("duration", item.s.end - item.s.start);
    rate_el(out);
    out.leaf("start", item.s.start);
    out.leaf("end", item.s.end);
    out.leaf("in", item.src);
    out.leaf("out", item.src + (item.s.end - item.s.start));
    if (has_path(e)) file_el(out, *e.clip->path);
    // Picture source tracks carry no index in the editors' own exports.
    out.open("sourcetrack");
    out.leaf("mediatype", "video");
    out.close();
    out.close();
  }

  static void trans_el(XmlStream& out, std::int64_t t0, std::int64_t t1, const char* align) {
    out.open("transitionitem");
    out.leaf("start", t0);
    out.leaf("end", t1);
    out.leaf("alignment", align);
    out.open("effect");
    out.leaf("name", "Cross Fade (+3dB)");
    // No effectcategory: Premiere and Final Cut Pro 7 give that ("Dissolve")
    // to picture transitions only.
    out.leaf("effectid", "KGAudioTransCrossFade3dB");
    out.leaf("effecttype", "transition");
    out.leaf("mediatype", "audio");
    out.close();
    out.close();
  }

  static void levels_filter(XmlStream& out, double base) {
    out.open("filter");
    out.open("effect");
    out.leaf("name", "Audio Levels");
    out.leaf("effectid", "audiolevels");
    out.leaf("effectcategory", "audiolevels");
    out.leaf("effecttype", "audiolevels");
    out.leaf("mediatype", "audio");
    out.open("parameter");
    out.leaf("parameterid", "level");
    out.leaf("name", "Level");
    out.leaf("valuemin", "0");
    out.leaf("valuemax", fmt_g(AUDIO_LEVELS_MAX));
    out.leaf("value", fmt_g(base));
    out.close();
    out.close();
    out.close();
  }

  // The exploded pair: the left track with every clip, then the right one.
  void write_track(XmlStream& out, const PlannedTrack& track, const std::vector<Placed>& placed, std::int64_t ti) {
    const std::int64_t tnums[2] = {2 * ti + 1, 2 * ti + 2};
    const std::int64_t first_item = n_item_;
    for (int ch = 0; ch < 2; ++ch) {
      out.open("track", {{"currentExplodedTrackIndex", ch == 0 ? "0" : "1"},
                         {"totalExplodedTrackCount", "2"},
                         {"premiereTrackType", "Stereo"}});
      for (std::size_t k = 0; k < placed.size(); ++k) {
        const Placed& item = placed[k];
        const PlanEntry& e = *item.e;
        const ClipSpan& s = item.s;
        const std::int64_t clip_no = static_cast<std::int64_t>(k) + 1;
        const std::string ids[2] = {numbered("clipitem-", first_item + 2 * clip_no - 1),
                                    numbered("clipitem-", first_item + 2 * clip_no)};
        const std::int64_t fi_f = fr(e.fade_in), fo_f = fr(e.fade_out);
        const double g = e.clip->gain >= 0.0 ? e.clip->gain : 1.0;
        if (item.crossfade) {
          trans_el(out, s.start - item.zone, s.start, "center");
        } else if (fi_f != 0) {
          trans_el(out, s.start, s.start + fi_f, "start-black");
        }
        out.open("clipitem", {{"id", ids[ch]}, {"premiereChannelType", "stereo"}});
        out.leaf("name", clip_name(*e.clip));
        out.leaf("enabled", e.clip->disabled ? "FALSE" : "TRUE");
        // A crossfade into the next clip item ends this one where the
        // transition says.
        const bool crossfade_out = k + 1 < placed.size() && placed[k + 1].crossfade;
        if (item.crossfade) {
          const std::int64_t d = s.end - s.start + item.zone;
          const std::int64_t in = std::max<std::int64_t>(item.src - item.zone, 0);
          out.leaf("duration", d);
          rate_el(out);
          out.leaf("start", "-1");
          out.leaf("end", crossfade_out ? -1 : s.end);
          out.leaf("in", in);
          out.leaf("out", in + d);
        } else {
          const std::int64_t d = s.end - s.start;
          out.leaf("duration", d);
          rate_el(out);
          out.leaf("start", s.start);
          out.leaf("end", crossfade_out ? -1 : s.end);
          out.leaf("in", item.src);
          out.leaf("out", item.src + d);
        }
        if (has_path(e)) file_el(out, *e.clip->path);
        out.open("sourcetrack");
        out.leaf("mediatype", "audio");
        // A mono file has one channel for both sides of the pair.
        out.leaf("trackindex", is_mono(*e.clip) ? 1 : ch + 1);
        out.close();
        // Filters before links, as Premiere orders a clip item's children.
        if (std::abs(g - 1.0) > 1e-9) levels_filter(out, g);
        for (int li = 0; li < 2; ++li) {
          out.open("link");
          out.leaf("linkclipref", ids[li]);
          out.leaf("mediatype", "audio");
          out.leaf("trackindex", tnums[li]);
          out.leaf("clipindex", clip_no);
          out.leaf("groupindex", "1");
          out.close();
        }
        out.close();
        if (fo_f != 0) trans_el(out, s.end - fo_f, s.end, "end-black");
      }
      out.leaf("enabled", track.muted ? "FALSE" : "TRUE");
      out.leaf("locked", "FALSE");
      out.leaf("outputchannelindex", ch == 0 ? "1" : "2");
      out.close();
    }
    n_item_ = first_item + 2 * static_cast<std::int64_t>(placed.size());
  }

  Fcp7Rate rate_;
  std::int64_t sr_;
  std::int64_t tc_start_ = 0;  // the frame the sequence's timecode shows at its start
  std::set<std::string> mono_;
  std::map<std::string, Capability> caps_;
  std::map<std::string, std::int64_t> furthest_out_;
  std::map<std::string, std::string> file_ids_;
  std::vector<Placed> picture_;
  std::vector<std::vector<Placed>> placed_;
  std::vector<std::int64_t> marker_frames_;
  std::int64_t n_item_ = 0;
  std::int64_t total_end_ = 0;
  std::vector<const PlanEntry*> left_out_;
};

}  // namespace

std::vector<const PlanEntry*> write_premiere_xml(const std::filesystem::path& out_path, const std::string& seq_name,
                                                const TimelineOrigin& timecode, const std::vector<PlannedTrack>& tracks,
                                                const std::vector<TimelineMarker>& markers, std::int64_t sr,
                                                const TrackPlan* video_items,
                                                const std::map<std::string, int>& channels) {
  Writer writer(timecode, sr, channels);
  writer.place(tracks, markers, video_items);
#ifdef _WIN32
  // Line breaks go out as the platform writes text.
  constexpr bool crlf = true;
#else
  constexpr bool crlf = false;
#endif
  // The document replaces a file at `out_path` only whole and flushed,
  // keeping its permissions; what is not a regular writable file there is
  // refused.
  try {
    files::replace_file(out_path, [&](files::File& file) {
      XmlStream out([&](std::string_view piece) { file.write(piece); }, crlf);
      out.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n");
      writer.write(out, seq_name, tracks, markers);
      out.finish();
    });
  } catch (const files::Error& e) {
    throw Error("Cannot write the Premiere XML file " + printable_path(out_path) + ": " + e.what() + ".");
  }
  return writer.left_out();
}

}  // namespace velmora
