// The FCPXML writer: planned tracks become one document (or bundle) whose
// primary storyline holds the picture track, with every audio clip connected
// to its first element. Times are exact: rational seconds from whole sample
// counts; the frame rate chooses only the video and timecode formats.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/finalcut_xml/internal.hpp"
#include "velmora/finalcut_xml/shared.hpp"

namespace velmora {
namespace {

Rational samples(std::int64_t n, std::int64_t sr) { return Rational::of(n, sr); }

// A drive path from a set saved on Windows stays on its drive.
std::filesystem::path absolute_path(const std::string& p) { return utf8::to_path(absolute_media_path(p)); }

// Every value goes through the one rule of what XML can carry: bytes that
// are not UTF-8 and characters XML 1.0 forbids (C0 controls other than tab,
// line feed and carriage return) would make the whole document unreadable,
// and become U+FFFD.
void set(pugi::xml_node el, const char* name, std::string_view value) {
  pugi::xml_attribute attribute = el.append_attribute(name);
  if (utf8::xml_carries(value)) {
    attribute.set_value(value.data(), value.size());
  } else {
    attribute.set_value(utf8::xml_text(value).c_str());
  }
}

struct AudioMedia {
  Rational need;                   // the furthest source end of its clips
  std::optional<Rational> length;  // the file's own, when its clips carry it
  std::optional<std::int64_t> fsr;
  std::optional<std::int64_t> ch;
  // What the file's probe found: a file it learns no channel count of is
  // not probed again for each of its clips.
  std::optional<AudioFormat> probed;
};

// A clip's media path as the document names it, and the key of its asset.
struct MediaName {
  std::filesystem::path absolute;
  std::string key;
};

// The media paths of the clips, each made absolute once: a large set's
// clips name a few files many times over.
class MediaNames {
 public:
  const MediaName& of(const std::string& path) {
    auto it = names_.find(path);
    if (it == names_.end()) {
      std::filesystem::path absolute = absolute_path(path);
      std::string key = utf8::from_path(absolute);
      it = names_.emplace(path, MediaName{std::move(absolute), std::move(key)}).first;
    }
    return it->second;
  }

 private:
  std::unordered_map<std::string, MediaName> names_;
};

// Hands the saved document to the file a megabyte at a time, so that a
// large document is never held whole beside its tree. Line ends go out as
// the platform writes text.
class FileWriter : public pugi::xml_writer {
 public:
  explicit FileWriter(files::File& file) : file_(file) {}
  void write(const void* data, size_t size) override {
    const std::string_view text(static_cast<const char*>(data), size);
#ifdef _WIN32
    for (const char c : text) {
      if (c == '\n') buffer_ += '\r';
      buffer_ += c;
    }
#else
    buffer_.append(text);
#endif
    if (buffer_.size() >= kPiece) flush();
  }
  void flush() {
    file_.write(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  files::File& file_;
  std::string buffer_;
};

// Paths in the order first met, with their records.
template <typename Record>
class OrderedMedia {
 public:
  Record& at(const std::filesystem::path& p) {
    const auto [it, inserted] = index_.try_emplace(utf8::from_path(p), order_.size());
    if (inserted) order_.emplace_back(p, Record{});
    return order_[it->second].second;
  }
  std::vector<std::pair<std::filesystem::path, Record>>& items() { return order_; }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::pair<std::filesystem::path, Record>> order_;
};

// The sequence's frame grid. Final Cut expects the primary storyline, the
// sequence's length and its timecode start on whole frames: off the grid it
// inserts gaps of its own and warns. The sound connected to the storyline
// keeps its sample-exact place through its own offset and start, as Final
// Cut's own documents do.
struct FrameGrid {
  Rational frame;     // one frame, in seconds
  Rational tc_start;  // where the timecode starts, in seconds

  // The frame boundary nearest to `seconds` (halves to even).
  Rational nearest(const Rational& seconds) const { return Rational((seconds / frame).round_half_even(), 1) * frame; }
  // The first frame boundary at or after `seconds`.
  Rational at_or_after(const Rational& seconds) const { return Rational((seconds / frame).ceil(), 1) * frame; }
};

// The grid of `format` with its timecode: `timecode` read at the format's
// rate (01:00:00:00 is 86400 frames at 23.976, so 3603.6 s; drop-frame
// counting reaches 01:00:00;00 at frame 107892 at 29.97).
FrameGrid frame_grid(const FcpFormat& format, bool drop_frame, const TimelineOrigin& timecode) {
  const Rational frame = _parse_rt(format.frame_duration);
  const std::optional<TimecodeRate> rate = timecode_rate(Rational(1) / frame, drop_frame);
  if (!rate) throw Error("An FCPXML format has no timecode rate.");
  return {frame, Rational(start_frame_at(timecode, *rate)) * frame};
}

// One element of the primary storyline: where it sits on the timeline and
// its own local start, both in seconds, and its length.
struct Span {
  pugi::xml_node el;
  Rational goff;
  Rational lstart;
  Rational length;
};

pugi::xml_node add_gap(pugi::xml_node spine, const Rational& from, const Rational& length, const FrameGrid& grid,
                       std::vector<Span>& spans) {
  pugi::xml_node gap = spine.append_child("gap");
  set(gap, "name", "Gap");
  set(gap, "offset", _rt(grid.tc_start + from));
  set(gap, "start", _rt(grid.tc_start));
  set(gap, "duration", _rt(length));
  spans.push_back(Span{gap, from, grid.tc_start, length});
  return gap;
}

// A clip whose media would start before the file does: the samples before
// the file's first are no sound, so the clip begins where its media does.
PlanEntry trimmed_head(const PlanEntry& entry) {
  PlanEntry t = entry;
  if (entry.src >= 0) return t;
  const std::int64_t trim = -entry.src;
  t.src_before_move = entry.src_before_move.value_or(entry.src);
  t.dur_before_move = entry.dur_before_move.value_or(entry.dur);
  t.off = entry.off + trim;
  t.dur = entry.dur - trim;
  t.src = 0;
  t.fade_in = std::max<std::int64_t>(0, entry.fade_in - trim);
  t.fade_out = std::min(entry.fade_out, std::max<std::int64_t>(0, t.dur));
  return t;
}

std::string file_name(const std::filesystem::path& p) { return utf8::from_path(p.filename()); }

// The document replaces a file at `target` only whole and flushed, keeping
// its permissions; what is not a regular writable file there is refused.
void write_replacing(const std::filesystem::path& target, const std::function<void(files::File&)>& write) {
  try {
    files::replace_file(target, write);
  } catch (const files::Error& e) {
    throw Error(fmt::format("Cannot write the FCPXML document {}: {}.", printable_path(target), e.what()));
  }
}

}  // namespace

void _write_adjust_volume(pugi::xml_node ac, const DeliveredClip& c, const PlanEntry& it, std::int64_t sr) {
  const std::vector<ClipKeyframe>& curve = c.gain_points;
  const double gain = c.gain < 0.0 ? 1.0 : c.gain;
  if (curve.empty() && std::abs(gain - 1.0) <= 1e-9 && it.fade_in == 0 && it.fade_out == 0) return;
  pugi::xml_node av = ac.append_child("adjust-volume");
  set(av, "amount", curve.empty() ? _gain_to_db(gain) : "0dB");
  if (it.fade_in == 0 && it.fade_out == 0 && curve.empty()) return;
  pugi::xml_node param = av.append_child("param");
  set(param, "name", "amount");
  if (it.fade_in != 0) {
    pugi::xml_node f = param.append_child("fadeIn");
    set(f, "type", "easeIn");
    set(f, "duration", _rt(samples(it.fade_in, sr)));
  }
  if (it.fade_out != 0) {
    pugi::xml_node f = param.append_child("fadeOut");
    set(f, "type", "easeOut");
    set(f, "duration", _rt(samples(it.fade_out, sr)));
  }
  if (curve.empty()) return;
  pugi::xml_node animation = param.append_child("keyframeAnimation");
  const Rational base = samples(it.src_before_move.value_or(it.src), sr);
  const Rational span = samples(it.dur_before_move.value_or(it.dur), sr);
  for (const ClipKeyframe& point : curve) {
    const double position = std::isfinite(point.position) ? std::clamp(point.position, 0.0, 1.0) : 0.0;
    const Rational q = Rational::from_double(position).limit_denominator(to_mpz(sr));
    const Rational time = std::max(Rational(0), base + q * span);
    pugi::xml_node key = animation.append_child("keyframe");
    set(key, "time", _rt(time));
    set(key, "value", _gain_to_db(std::abs(point.value)));
    set(key, "curve", "linear");
  }
}

namespace {

// The phases of one document, each with the record it leaves for the next.

// Writes the sequence's video format into the resources as "r1". A rate
// without a format takes the 24 fps one, and the start is read at that
// rate.
const FcpFormat& write_format(pugi::xml_node resources, const TimecodeRate& rate) {
  const FcpFormat* format = fcp_format(rate);
  if (!format) format = fcp_format(TimecodeRate{24, false, false});
  pugi::xml_node fmt_el = resources.append_child("format");
  set(fmt_el, "id", "r1");
  set(fmt_el, "name", format->name);
  set(fmt_el, "frameDuration", format->frame_duration);
  set(fmt_el, "width", "1920");
  set(fmt_el, "height", "1080");
  return *format;
}

// The media the clips use, in the order first met: each sound file with the
// length its clips need and what its probe found, each picture file with
// the length its clips need.
struct MediaSurvey {
  MediaNames names;
  OrderedMedia<AudioMedia> audio;
  OrderedMedia<Rational> video;
};

// Surveys the clips' media, each sound file probed once.
MediaSurvey survey_media(const std::vector<PlannedTrack>& tracks, const TrackPlan& video_items, std::int64_t sr) {
  MediaSurvey survey;
  for (const PlannedTrack& track : tracks) {
    for (const PlanEntry& entry : track.plan) {
      const DeliveredClip& c = *entry.clip;
      if (!c.path || c.path->empty()) continue;
      const std::filesystem::path& ap = survey.names.of(*c.path).absolute;
      AudioMedia& media = survey.audio.at(ap);
      const std::int64_t file_sr = c.file_sr > 0 ? c.file_sr : sr;
      media.need = std::max(media.need, samples(entry.src + entry.dur, sr));
      if (c.file_dur > 0) {
        media.length = std::max(media.length.value_or(Rational(0)), Rational::of(c.file_dur, file_sr));
      }
      if (!media.fsr || *media.fsr == 0) media.fsr = c.file_sr > 0 ? std::optional(c.file_sr) : std::nullopt;
      if (!media.ch) {
        if (!media.probed) media.probed = probe_audio(ap);
        media.ch = media.probed->channels;
        if (media.probed->sample_rate) media.fsr = media.probed->sample_rate;
      }
    }
  }
  for (const PlanEntry& entry : video_items) {
    if (!entry.clip->path || entry.clip->path->empty()) continue;
    Rational& need = survey.video.at(absolute_path(*entry.clip->path));
    need = std::max(need, samples(entry.src + entry.dur, sr));
  }
  return survey;
}

// The ids of the assets the clips refer to, by the media's absolute path.
struct AssetIds {
  std::unordered_map<std::string, std::string> audio;
  std::unordered_map<std::string, std::string> video;
  bool all_mono = false;  // there are sound files, and every one has one channel
};

// Writes an asset for each surveyed file into the resources, the sound files
// first ("r2" on). A sound file is as long as it is, where its clips say;
// otherwise an asset covers what its clips need, a second at least. A
// bundle's media-reps name the files inside it relative to it.
AssetIds write_assets(pugi::xml_node resources, MediaSurvey& survey, bool bundle,
                      const std::filesystem::path& out_path, std::int64_t sr) {
  AssetIds ids;
  int counter = 0;
  const std::optional<std::filesystem::path> bundle_dir =
      bundle ? std::optional<std::filesystem::path>(out_path) : std::nullopt;
  const auto add_asset = [&](const std::filesystem::path& ap, const Rational& duration, bool audio) {
    const std::string id = fmt::format("r{}", ++counter + 1);
    pugi::xml_node asset = resources.append_child("asset");
    set(asset, "id", id);
    set(asset, "name", fmt::format("{}{}", utf8::from_path(ap.stem()), audio ? "" : " (V)"));
    set(asset, "start", "0s");
    set(asset, "duration", _rt(duration));
    return std::pair{id, asset};
  };
  ids.all_mono = !survey.audio.items().empty();
  for (auto& [ap, media] : survey.audio.items()) {
    const Rational duration = media.length ? std::max(media.need, *media.length) : std::max(media.need, Rational(1));
    auto [id, asset] = add_asset(ap, duration, true);
    set(asset, "hasAudio", "1");
    set(asset, "audioSources", "1");
    set(asset, "audioChannels", media.ch && *media.ch != 0 ? std::to_string(*media.ch) : "2");
    set(asset, "audioRate",
        _rate_token(static_cast<double>(media.fsr && *media.fsr != 0 ? *media.fsr : sr)));
    pugi::xml_node rep = asset.append_child("media-rep");
    set(rep, "kind", "original-media");
    set(rep, "src", _media_src(ap, bundle, bundle_dir));
    ids.audio[utf8::from_path(ap)] = id;
    if (media.ch != 1) ids.all_mono = false;
  }
  for (auto& [ap, need] : survey.video.items()) {
    auto [id, asset] = add_asset(ap, std::max(need, Rational(1)), false);
    set(asset, "hasVideo", "1");
    set(asset, "videoSources", "1");
    set(asset, "format", "r1");
    pugi::xml_node rep = asset.append_child("media-rep");
    set(rep, "kind", "original-media");
    set(rep, "src", _media_src(ap, bundle, bundle_dir));
    ids.video[utf8::from_path(ap)] = id;
  }
  return ids;
}

// The sample after the last that any clip reaches: a second at least.
std::int64_t samples_reached(const std::vector<PlannedTrack>& tracks, const TrackPlan& video_items, std::int64_t sr) {
  std::int64_t total = sr;
  for (const PlannedTrack& track : tracks) {
    for (const PlanEntry& entry : track.plan) total = std::max(total, entry.off + entry.dur);
  }
  for (const PlanEntry& entry : video_items) total = std::max(total, entry.off + entry.dur);
  return total;
}

// The sequence as the storyline is laid into it.
struct SequenceLayout {
  FrameGrid grid;
  Rational length;  // to the frame that covers the last sample
  pugi::xml_node spine;
};

// Writes the library, its event and project, and the sequence of `total`
// samples with its timecode, its audio layout and an empty primary
// storyline.
SequenceLayout open_sequence(pugi::xml_node root, std::string_view seq_name, const FcpFormat& format,
                       const TimelineOrigin& timecode, std::int64_t total, bool all_mono, std::int64_t sr) {
  const bool drop_frame = timecode.rate.drop;
  const FrameGrid grid = frame_grid(format, drop_frame, timecode);
  // The sequence ends on the frame that covers its last sample.
  const Rational length = grid.at_or_after(samples(total, sr));

  pugi::xml_node project = root.append_child("library").append_child("event");
  set(project, "name", "Velmora");
  project = project.append_child("project");
  set(project, "name", seq_name);
  pugi::xml_node sequence = project.append_child("sequence");
  set(sequence, "format", "r1");
  set(sequence, "duration", _rt(length));
  set(sequence, "tcStart", _rt(grid.tc_start));
  set(sequence, "tcFormat", drop_frame ? "DF" : "NDF");
  set(sequence, "audioLayout", all_mono ? "mono" : "stereo");
  set(sequence, "audioRate", "48k");
  return SequenceLayout{grid, length, sequence.append_child("spine")};
}

// Lays the primary storyline on whole frames: the picture clips with gaps
// between them, or one gap without them. Returns its elements in order,
// never none.
std::vector<Span> lay_storyline(const SequenceLayout& sequence, const TrackPlan& video_items, const AssetIds& ids,
                                std::int64_t sr) {
  const FrameGrid& grid = sequence.grid;
  const Rational& length = sequence.length;
  pugi::xml_node spine = sequence.spine;
  std::vector<Span> spans;
  if (video_items.empty()) {
    add_gap(spine, Rational(0), length, grid, spans);
  } else {
    std::vector<const PlanEntry*> pictures;
    for (const PlanEntry& entry : video_items) pictures.push_back(&entry);
    std::stable_sort(pictures.begin(), pictures.end(),
                     [](const PlanEntry* a, const PlanEntry* b) { return a->off < b->off; });
    Rational cursor;
    for (const PlanEntry* original : pictures) {
      const PlanEntry entry = trimmed_head(*original);
      if (entry.dur <= 0) continue;
      // Each edge on its nearest frame; the media moves with the start so
      // that the picture stays in sync with the sound.
      Rational at = grid.nearest(samples(entry.off, sr));
      const Rational end = grid.nearest(samples(entry.off + entry.dur, sr));
      Rational media = samples(entry.src, sr) + (at - samples(entry.off, sr));
      if (media < Rational(0)) {
        at += grid.frame;
        media += grid.frame;
      }
      if (end <= at) continue;  // shorter than half a frame
      if (at > cursor) add_gap(spine, cursor, at - cursor, grid, spans);
      const DeliveredClip& c = *entry.clip;
      if (!c.path || c.path->empty()) {
        // No media: a stretch of nothing on the storyline, not a clip that
        // would have to name an asset it does not have.
        add_gap(spine, at, end - at, grid, spans);
      } else {
        const std::filesystem::path ap = absolute_path(*c.path);
        pugi::xml_node clip = spine.append_child("asset-clip");
        set(clip, "ref", ids.video.at(utf8::from_path(ap)));
        set(clip, "offset", _rt(grid.tc_start + at));
        set(clip, "start", _rt(media));
        set(clip, "duration", _rt(end - at));
        set(clip, "name", !c.name.empty() ? c.name : file_name(ap));
        set(clip, "format", "r1");
        set(clip, "srcEnable", "video");
        if (c.disabled) set(clip, "enabled", "0");
        spans.push_back(Span{clip, at, media, end - at});
      }
      cursor = end;
    }
    if (cursor < length) add_gap(spine, cursor, length - cursor, grid, spans);
    if (spans.empty()) add_gap(spine, Rational(0), length, grid, spans);
  }
  return spans;
}

// Connects every sound clip to `anchor`, the storyline's first element, on
// two lanes per track below it, at its exact sample.
void connect_sound(Span anchor, const std::vector<PlannedTrack>& tracks, MediaNames& names, const AssetIds& ids,
                   std::int64_t sr) {
  const auto conn_offset = [&](const Rational& global_sec) { return anchor.lstart + global_sec - anchor.goff; };
  for (std::size_t ti = 0; ti < tracks.size(); ++ti) {
    const std::string base = fcpxml_role(tracks[ti].name, fmt::format("a{}", ti + 1));
    const std::string role = fmt::format("{0}.{0}-{1}", base, ti + 1);
    const auto l1 = -(2 * static_cast<std::int64_t>(ti) + 1), l2 = -(2 * static_cast<std::int64_t>(ti) + 2);
    std::optional<std::int64_t> end1, end2;
    for (const PlanEntry& original : tracks[ti].plan) {
      const DeliveredClip& c = *original.clip;
      if (!c.path || c.path->empty()) continue;
      const PlanEntry entry = trimmed_head(original);
      if (entry.dur <= 0) continue;
      const MediaName& media = names.of(*c.path);
      const std::filesystem::path& ap = media.absolute;
      const std::int64_t s = entry.off, e = entry.off + entry.dur;
      std::int64_t lane;
      if (!end1 || *end1 <= s) {
        lane = l1, end1 = e;
      } else if (!end2 || *end2 <= s) {
        lane = l2, end2 = e;
      } else if (*end1 <= *end2) {
        lane = l1, end1 = e;
      } else {
        lane = l2, end2 = e;
      }
      pugi::xml_node clip = anchor.el.append_child("asset-clip");
      set(clip, "ref", ids.audio.at(media.key));
      set(clip, "lane", std::to_string(lane));
      set(clip, "offset", _rt(conn_offset(samples(entry.off, sr))));
      set(clip, "start", _rt(samples(entry.src, sr)));
      set(clip, "duration", _rt(samples(entry.dur, sr)));
      set(clip, "name", !c.name.empty() ? c.name : file_name(ap));
      set(clip, "audioRole", role);
      set(clip, "srcEnable", "audio");
      // FCPXML has no tracks to switch off: a muted track's clips are.
      if (c.disabled || tracks[ti].muted) set(clip, "enabled", "0");
      _write_adjust_volume(clip, c, entry, sr);
    }
  }
}

// Places each marker in the storyline element its time falls in; one past
// the storyline's end goes on its last sample.
void place_markers(const std::vector<Span>& spans, const std::vector<TimelineMarker>& markers, std::int64_t sr) {
  for (const TimelineMarker& marker : markers) {
    const Span* host = nullptr;
    Rational local;
    for (const Span& span : spans) {
      if (span.goff <= marker.sec && marker.sec < span.goff + span.length) {
        host = &span;
        local = span.lstart + (marker.sec - span.goff);
        break;
      }
    }
    if (!host) {
      host = &spans.back();
      local = host->lstart + std::max(host->length - samples(1, sr), Rational(0));
    }
    pugi::xml_node m = pugi::xml_node(host->el).append_child("marker");
    set(m, "start", _rt(local));
    set(m, "duration", _rt(samples(1, sr)));
    set(m, "value", marker.name);
  }
}

// Puts the document in place: "Info.fcpxml" in the bundle folder, made as
// needed, or the file `out_path`.
void save_document(const pugi::xml_document& doc, const std::filesystem::path& out_path, bool bundle) {
  std::filesystem::path document = out_path;
  if (bundle) {
    try {
      files::create_folders(out_path);
    } catch (const files::Error& e) {
      throw Error(fmt::format("Cannot create the FCPXML bundle '{}': {}.", printable_path(out_path), e.what()));
    }
    document = out_path / "Info.fcpxml";
  }
  write_replacing(document, [&](files::File& file) {
    FileWriter writer(file);
    const std::string_view head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n";
    writer.write(head.data(), head.size());
    doc.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    writer.flush();
  });
}

}  // namespace

std::filesystem::path write_fcpxml(const std::filesystem::path& out_path, std::string_view seq_name,
                                   const TimelineOrigin& timecode, const std::vector<PlannedTrack>& tracks,
                                   const std::vector<TimelineMarker>& markers, std::int64_t sr,
                                   const TrackPlan& video_items) {
  if (sr <= 0) throw Error("The FCPXML sample rate must be positive.");
  const bool bundle = finalcut_xml_internal::ends_with_ascii_ci(utf8::from_path(out_path), ".fcpxmld");

  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("fcpxml");
  set(root, "version", bundle ? "1.10" : "1.9");
  pugi::xml_node resources = root.append_child("resources");
  const FcpFormat& format = write_format(resources, timecode.rate);
  MediaSurvey media = survey_media(tracks, video_items, sr);
  const AssetIds assets = write_assets(resources, media, bundle, out_path, sr);
  const SequenceLayout sequence = open_sequence(root, seq_name, format, timecode,
                                                samples_reached(tracks, video_items, sr), assets.all_mono, sr);
  const std::vector<Span> storyline = lay_storyline(sequence, video_items, assets, sr);
  connect_sound(storyline.front(), tracks, media.names, assets, sr);
  place_markers(storyline, markers, sr);
  save_document(doc, out_path, bundle);
  return out_path;
}

}  // namespace velmora
