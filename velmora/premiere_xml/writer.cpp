// Writing planned tracks as one xmeml sequence, laid out as Premiere lays out
// its own exports: each track an exploded stereo pair of audio tracks whose
// clip items link to each other, fades and crossfades as transition items,
// and each media file defined once and referenced by id afterwards.

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "platform/fs/fs.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/premiere_xml/internal.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"

namespace velmora {

using namespace premiere_xml_internal;

std::int64_t _tc_frame(std::int64_t timebase, bool drop) { return timebase * 3600 - (drop ? 108 : 0); }

pugi::xml_node _rate_el(pugi::xml_node parent, std::int64_t timebase, bool ntsc) {
  pugi::xml_node rate = parent.append_child("rate");
  rate.append_child("timebase").text().set(std::to_string(timebase).c_str());
  rate.append_child("ntsc").text().set(ntsc ? "TRUE" : "FALSE");
  return rate;
}

namespace {

pugi::xml_node add(pugi::xml_node parent, const char* name, std::string_view text = {}) {
  pugi::xml_node el = parent.append_child(name);
  if (!text.empty()) el.text().set(std::string(text).c_str());
  return el;
}

pugi::xml_node add(pugi::xml_node parent, const char* name, std::int64_t number) {
  return add(parent, name, std::to_string(number));
}

std::string absolute_key(const std::string& path) {
  return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
}

// "<prefix><number>" (built by appending: GCC 12 misreads `"x" + to_string`).
std::string numbered(const char* prefix, std::int64_t number) {
  std::string s(prefix);
  s += std::to_string(number);
  return s;
}

std::string final_component(const std::string& path) { return std::filesystem::path(path).filename().string(); }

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

class Writer {
 public:
  Writer(std::string_view fps_str, std::int64_t sr, const std::map<std::string, int>& channels)
      : rate_(parse_fps(fps_str)), sr_(sr) {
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

  pugi::xml_document build(const std::string& seq_name, const std::vector<PlannedTrack>& tracks,
                           const std::vector<TimelineMarker>& markers, const TrackPlan* video_items) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("xmeml");
    root.append_attribute("version") = "4";
    seq_ = root.append_child("sequence");
    seq_.append_attribute("id") = "sequence-1";
    seq_.append_attribute("explodedTracks") = "true";
    // Children in the order Premiere writes them: duration (added last, when
    // it is known), rate, name, media, timecode, markers.
    _rate_el(seq_, rate_.timebase, rate_.ntsc);
    add(seq_, "name", seq_name);
    pugi::xml_node media = seq_.append_child("media");
    pugi::xml_node tc = seq_.append_child("timecode");
    _rate_el(tc, rate_.timebase, rate_.ntsc);
    add(tc, "string", rate_.drop ? "01;00;00;00" : "01:00:00:00");
    add(tc, "frame", _tc_frame(rate_.timebase, rate_.drop));
    add(tc, "displayformat", rate_.drop ? "DF" : "NDF");
    video_ = media.append_child("video");
    pugi::xml_node vchars = video_.append_child("format").append_child("samplecharacteristics");
    _rate_el(vchars, rate_.timebase, rate_.ntsc);
    add(vchars, "width", "1920");
    add(vchars, "height", "1080");
    add(vchars, "pixelaspectratio", "square");
    add(vchars, "fielddominance", "none");
    audio_ = media.append_child("audio");
    add(audio_, "numOutputChannels", "2");
    pugi::xml_node achars = audio_.append_child("format").append_child("samplecharacteristics");
    add(achars, "depth", "16");
    add(achars, "samplerate", sr_);
    pugi::xml_node outputs = audio_.append_child("outputs");
    for (int k = 1; k <= 2; ++k) {
      pugi::xml_node group = outputs.append_child("group");
      add(group, "index", k);
      add(group, "numchannels", "1");
      add(group, "downmix", "0");
      add(group.append_child("channel"), "index", k);
    }

    // Every file definition needs its final length, so all uses are seen first.
    if (video_items) {
      for (const PlanEntry& e : *video_items) {
        if (has_path(e)) cap(*e.c->path, "video", fr(e.src + e.dur), std::nullopt);
      }
    }
    for (const PlannedTrack& t : tracks) {
      for (const PlanEntry& e : t.plan) {
        if (!has_path(e)) continue;
        const std::string key = cap(*e.c->path, "audio", fr(e.src + e.dur), e.c->file_sr);
        const std::string low = lower(key);
        for (const auto ext : VIDEO_EXTS) {
          if (low.size() >= ext.size() && low.compare(low.size() - ext.size(), ext.size(), ext) == 0) {
            caps_[key].video = true;
          }
        }
      }
    }

    if (video_items) {
      for (std::size_t i = 0; i < video_items->size(); ++i) {
        write_picture_item((*video_items)[i], i + 1 < video_items->size() ? &(*video_items)[i + 1] : nullptr);
      }
    }
    for (std::size_t ti = 0; ti < tracks.size(); ++ti) write_track(tracks[ti], static_cast<std::int64_t>(ti));

    pugi::xml_node duration = seq_.prepend_child("duration");
    duration.text().set(std::to_string(total_end_).c_str());

    for (const TimelineMarker& m : markers) {
      pugi::xml_node marker = seq_.append_child("marker");
      add(marker, "comment");
      add(marker, "name", m.name);
      const auto frame = to_int64((m.sec * rate_.fps).round_half_even());
      if (!frame) throw Error("A marker lies too far out for a Premiere XML export.");
      add(marker, "in", *frame);
      add(marker, "out", "-1");
    }
    raise_file_durations(root);
    return doc;
  }

  std::size_t zero_dropped() const { return n_zero_dropped_; }

 private:
  static bool has_path(const PlanEntry& e) {
    if (!e.c) throw Error("A planned clip without its clip record cannot be written.");
    return e.c->path && !e.c->path->empty();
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

  // Start and end frames of an entry, or none when it rounds to nothing and
  // the next entry takes over its frame.
  std::optional<ClipSpan> span(const PlanEntry& e, const PlanEntry* next) {
    ClipSpan s{fr(e.off), fr(e.off + e.dur)};
    if (s.end <= s.start) {
      if (next && fr(next->off) <= s.start) {
        ++n_zero_dropped_;
        return std::nullopt;
      }
      s.end = s.start + 1;
    }
    return s;
  }

  static std::string clip_name(const AlsClip& c) {
    if (!c.name.empty()) return c.name;
    if (c.path && !c.path->empty()) return final_component(*c.path);
    return "clip";
  }

  bool is_mono(const AlsClip& c) const { return c.path && mono_.count(absolute_key(*c.path)) > 0; }

  void file_el(pugi::xml_node ci, const std::string& path) {
    const std::string key = absolute_key(path);
    if (const auto it = file_ids_.find(key); it != file_ids_.end()) {
      ci.append_child("file").append_attribute("id") = it->second.c_str();
      return;
    }
    const std::string id = numbered("file-", static_cast<std::int64_t>(file_ids_.size()) + 1);
    file_ids_[key] = id;
    pugi::xml_node file = ci.append_child("file");
    file.append_attribute("id") = id.c_str();
    add(file, "name", final_component(key));
    add(file, "pathurl", _url_from_path(key));
    _rate_el(file, rate_.timebase, rate_.ntsc);
    Capability c;
    c.audio = true;
    if (const auto it = caps_.find(key); it != caps_.end()) c = it->second;
    add(file, "duration", c.max_out);
    pugi::xml_node media = file.append_child("media");
    if (c.video) {
      pugi::xml_node chars = media.append_child("video").append_child("samplecharacteristics");
      _rate_el(chars, rate_.timebase, rate_.ntsc);
      add(chars, "width", "1920");
      add(chars, "height", "1080");
    }
    if (c.audio || !c.video) {
      pugi::xml_node audio = media.append_child("audio");
      pugi::xml_node chars = audio.append_child("samplecharacteristics");
      add(chars, "depth", "16");
      add(chars, "samplerate", c.fsr.value_or(sr_));
      add(audio, "channelcount", c.mono ? "1" : "2");
    }
  }

  void write_picture_item(const PlanEntry& e, const PlanEntry* next) {
    const bool with_file = has_path(e);
    const auto s = span(e, next);
    if (!s) return;
    ++n_item_;
    total_end_ = std::max(total_end_, s->end);
    pugi::xml_node track = video_.child("track");
    if (!track) track = video_.append_child("track");
    pugi::xml_node ci = track.append_child("clipitem");
    ci.append_attribute("id") = numbered("clipitem-", n_item_).c_str();
    const std::int64_t src = fr(e.src);
    add(ci, "name", clip_name(*e.c));
    add(ci, "enabled", e.c->disabled ? "FALSE" : "TRUE");
    add(ci, "duration", s->end - s->start);
    _rate_el(ci, rate_.timebase, rate_.ntsc);
    add(ci, "start", s->start);
    add(ci, "end", s->end);
    add(ci, "in", src);
    add(ci, "out", src + (s->end - s->start));
    if (with_file) file_el(ci, *e.c->path);
    // Picture source tracks carry no index in the editors' own exports.
    add(ci.append_child("sourcetrack"), "mediatype", "video");
  }

  void trans_el(pugi::xml_node tr, std::int64_t t0, std::int64_t t1, const char* align) {
    pugi::xml_node t = tr.append_child("transitionitem");
    add(t, "start", t0);
    add(t, "end", t1);
    add(t, "alignment", align);
    pugi::xml_node effect = t.append_child("effect");
    add(effect, "name", "Cross Fade (+3dB)");
    // No effectcategory: Premiere and Final Cut Pro 7 give that ("Dissolve")
    // to picture transitions only.
    add(effect, "effectid", "KGAudioTransCrossFade3dB");
    add(effect, "effecttype", "transition");
    add(effect, "mediatype", "audio");
  }

  static void levels_filter(pugi::xml_node clipitem, double base) {
    pugi::xml_node effect = clipitem.append_child("filter").append_child("effect");
    add(effect, "name", "Audio Levels");
    add(effect, "effectid", "audiolevels");
    add(effect, "effectcategory", "audiolevels");
    add(effect, "effecttype", "audiolevels");
    add(effect, "mediatype", "audio");
    pugi::xml_node param = effect.append_child("parameter");
    add(param, "parameterid", "level");
    add(param, "name", "Level");
    add(param, "valuemin", "0");
    add(param, "valuemax", fmt_g(AUDIO_LEVELS_MAX));
    add(param, "value", fmt_g(base));
  }

  void write_track(const PlannedTrack& track, std::int64_t ti) {
    pugi::xml_node trs[2];
    for (int ch = 0; ch < 2; ++ch) {
      trs[ch] = audio_.append_child("track");
      trs[ch].append_attribute("currentExplodedTrackIndex") = ch == 0 ? "0" : "1";
      trs[ch].append_attribute("totalExplodedTrackCount") = "2";
      trs[ch].append_attribute("premiereTrackType") = "Stereo";
    }
    const std::int64_t tnums[2] = {2 * ti + 1, 2 * ti + 2};
    std::optional<std::pair<pugi::xml_node, pugi::xml_node>> prev_pair;
    std::int64_t clip_no = 0;
    for (std::size_t i = 0; i < track.plan.size(); ++i) {
      const PlanEntry& e = track.plan[i];
      const bool with_file = has_path(e);
      const auto s = span(e, i + 1 < track.plan.size() ? &track.plan[i + 1] : nullptr);
      if (!s) continue;
      ++clip_no;
      total_end_ = std::max(total_end_, s->end);
      const std::int64_t src = fr(e.src);
      std::int64_t zone = 0;
      if (e.xfade && prev_pair) zone = unfold_zone(fr(e.xfade->pre)).zone;
      if (zone > src) {
        // The crossfade plays the incoming clip's media from `zone` frames
        // before its offset; with less media there, the clip would start
        // late. Keep the part that fits, or a plain cut.
        if (src > 0) {
          zone = src;
        } else {
          zone = 0;
          emit("NOTE: Crossfade into \"" + clip_name(*e.c) + "\" on track \"" + track.name +
               "\" written as a cut: the clip's media has nothing before its start to fade from.");
        }
      }
      const std::int64_t fi_f = fr(e.fi), fo_f = fr(e.fo);
      const double g = e.c->gain >= 0.0 ? e.c->gain : 1.0;
      const std::string ids[2] = {numbered("clipitem-", n_item_ + 1), numbered("clipitem-", n_item_ + 2)};
      n_item_ += 2;
      const bool mono = is_mono(*e.c);
      pugi::xml_node items[2];
      for (int ch = 0; ch < 2; ++ch) {
        pugi::xml_node tr = trs[ch];
        const bool crossfade = zone != 0 && prev_pair;
        if (crossfade) {
          pugi::xml_node before = ch == 0 ? prev_pair->first : prev_pair->second;
          if (pugi::xml_node end = before.child("end")) end.text().set("-1");
          trans_el(tr, s->start - zone, s->start, "center");
        } else if (fi_f != 0) {
          trans_el(tr, s->start, s->start + fi_f, "start-black");
        }
        pugi::xml_node ci = tr.append_child("clipitem");
        items[ch] = ci;
        ci.append_attribute("id") = ids[ch].c_str();
        ci.append_attribute("premiereChannelType") = "stereo";
        add(ci, "name", clip_name(*e.c));
        add(ci, "enabled", e.c->disabled ? "FALSE" : "TRUE");
        if (crossfade) {
          const std::int64_t d = s->end - s->start + zone;
          const std::int64_t in = std::max<std::int64_t>(src - zone, 0);
          add(ci, "duration", d);
          _rate_el(ci, rate_.timebase, rate_.ntsc);
          add(ci, "start", "-1");
          add(ci, "end", s->end);
          add(ci, "in", in);
          add(ci, "out", in + d);
        } else {
          const std::int64_t d = s->end - s->start;
          add(ci, "duration", d);
          _rate_el(ci, rate_.timebase, rate_.ntsc);
          add(ci, "start", s->start);
          add(ci, "end", s->end);
          add(ci, "in", src);
          add(ci, "out", src + d);
        }
        if (with_file) file_el(ci, *e.c->path);
        pugi::xml_node st = ci.append_child("sourcetrack");
        add(st, "mediatype", "audio");
        // A mono file has one channel for both sides of the pair.
        add(st, "trackindex", mono ? 1 : ch + 1);
        // Filters before links, as Premiere orders a clip item's children.
        if (std::abs(g - 1.0) > 1e-9) levels_filter(ci, g);
        for (int li = 0; li < 2; ++li) {
          pugi::xml_node link = ci.append_child("link");
          add(link, "linkclipref", ids[li]);
          add(link, "mediatype", "audio");
          add(link, "trackindex", tnums[li]);
          add(link, "clipindex", clip_no);
          add(link, "groupindex", "1");
        }
        if (fo_f != 0) trans_el(tr, s->end - fo_f, s->end, "end-black");
      }
      prev_pair = {items[0], items[1]};
    }
    for (int ch = 0; ch < 2; ++ch) {
      add(trs[ch], "enabled", track.muted ? "FALSE" : "TRUE");
      add(trs[ch], "locked", "FALSE");
      add(trs[ch], "outputchannelindex", ch == 0 ? "1" : "2");
    }
  }

  // Each file's definition must be at least as long as the furthest out
  // point that uses it.
  static void raise_file_durations(pugi::xml_node root) {
    std::map<std::string, std::int64_t> max_out_by_id;
    std::vector<pugi::xml_node> clipitems, files;
    for_each_element(root, [&](pugi::xml_node n) {
      if (std::string_view(n.name()) == "clipitem") clipitems.push_back(n);
      if (std::string_view(n.name()) == "file") files.push_back(n);
    });
    for (pugi::xml_node ci : clipitems) {
      const pugi::xml_node file = ci.child("file");
      const pugi::xml_node out = ci.child("out");
      const std::string id = file.attribute("id").value();
      if (!file || !out || id.empty()) continue;
      const auto value = parse_whole(out.child_value());
      if (!value) continue;
      auto& best = max_out_by_id[id];
      best = std::max(best, *value);
    }
    for (pugi::xml_node file : files) {
      const pugi::xml_node duration = file.child("duration");
      const auto it = max_out_by_id.find(file.attribute("id").value());
      if (!duration || it == max_out_by_id.end()) continue;
      if (it->second > parse_whole(duration.child_value()).value_or(0)) {
        duration.text().set(std::to_string(it->second).c_str());
      }
    }
  }

  Fcp7Rate rate_;
  std::int64_t sr_;
  std::set<std::string> mono_;
  std::map<std::string, Capability> caps_;
  std::map<std::string, std::string> file_ids_;
  std::int64_t n_item_ = 0;
  std::int64_t total_end_ = 0;
  std::size_t n_zero_dropped_ = 0;
  pugi::xml_node seq_, video_, audio_;
};

// The document replaces a file at `path` only whole and flushed, keeping its
// permissions; what is not a regular writable file there is refused.
void replace_file(const std::filesystem::path& path, const std::string& text) {
  try {
    files::replace_file(path, text);
  } catch (const files::Error& e) {
    throw Error("Cannot write the Premiere XML file " + printable_path(path) + ": " + e.what() + ".");
  }
}

}  // namespace

std::size_t write_premiere_xml(const std::filesystem::path& out_path, const std::string& seq_name,
                               std::string_view fps_str, const std::vector<PlannedTrack>& tracks,
                               const std::vector<TimelineMarker>& markers, std::int64_t sr,
                               const TrackPlan* video_items, const std::map<std::string, int>& channels) {
  Writer writer(fps_str, sr, channels);
  const pugi::xml_document doc = writer.build(seq_name, tracks, markers, video_items);
  std::ostringstream body;
  body << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n";
  doc.save(body, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
#ifdef _WIN32
  // Line breaks go out as the platform writes text.
  std::string text;
  for (const char c : body.str()) {
    if (c == '\n') text += '\r';
    text += c;
  }
  replace_file(out_path, text);
#else
  replace_file(out_path, body.str());
#endif
  return writer.zero_dropped();
}

}  // namespace velmora
