// The export's entry and its stages, in the order they run: checks, the
// planning pass, probing and collecting the media, the composition with its
// timecode, picture and sound tracks, markers and colours, and the report.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/utf8/utf8.hpp"
#include "platform/aaf/aaf.hpp"
#include "platform/fs/fs.hpp"
#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
#include "velmora/colors/colors.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/markers/markers.hpp"
#include "velmora/set_export/internal.hpp"
#include "velmora/set_export/set_export.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

using namespace set_export_internal;
namespace fs = std::filesystem;

namespace {


template <class Items>
std::string join(const Items& items, std::string_view separator) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

template <class Items>
bool contains(const Items& items, std::string_view value) {
  return std::find(items.begin(), items.end(), value) != items.end();
}

}  // namespace

std::string unknown_frame_rate_sentence(std::string_view key) {
  return "Unknown frame rate '" + std::string(key) + "'. Choose one of: " + join(FPS_CHOICES, ", ");
}

void refuse_missing_output_folder(const fs::path& out_path) {
  const fs::path folder = fs::absolute(out_path).parent_path();
  if (const std::optional<std::string> file = files::file_in_place_of_folder(folder)) {
    throw FatalInputError("Cannot write '" + printable_path(out_path) + "': " + *file + ". Choose another folder.");
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw FatalInputError("Cannot write '" + printable_path(out_path) + "': the folder '" + printable_path(folder) +
                          "' does not exist. Choose an existing folder.");
  }
}

namespace {

// What the probe pass learns of one source file.
struct SourceInfo {
  bool here = false;        // a regular file at the path when it was probed
  std::int64_t extent = 0;  // samples at SR the clips need from its start
  std::int64_t sr = 48000;
  std::int64_t dur = 0;
  std::optional<std::int64_t> ch;
  std::optional<std::int64_t> bits;
};

// Source paths in the order of first use, exactly as the set stores them.
struct ProbeTables {
  std::vector<std::string> order;
  std::unordered_map<std::string, SourceInfo> info;
  std::int64_t looped_cut = 0;  // looped clips cut where their file ends
};

// The media of every delivered sound track, each file probed once, and
// each clip ended with its file (probe_delivered_media).
ProbeTables probe_sources(PlanningPass& pass, const Features& features, const TrackIndex& gidx, pugi::xml_node root,
                          ExportReport& report) {
  std::vector<DeliveredPlan> delivered;
  for (std::size_t i = 0; i < pass.plans.size(); ++i) {
    if (delivers_audio(pass, i, features, gidx)) delivered.push_back({pass.plans[i].name, &pass.plans[i].plan});
  }
  const DeliveredMedia probed = probe_delivered_media(delivered, root, report);
  std::unordered_map<std::string, const SourceMedia*> media;
  for (const auto& [path, m] : probed.probed) media.emplace(path, &m);

  ProbeTables tables;
  tables.looped_cut = probed.looped_cut;
  for (const DeliveredPlan& plan : delivered) {
    for (const PlanEntry& e : *plan.plan) {
      if (!e.clip->path || e.clip->path->empty()) continue;
      const std::string& path = *e.clip->path;
      auto [it, fresh] = tables.info.try_emplace(path);
      SourceInfo& info = it->second;
      const std::int64_t extent = e.src + e.dur + (e.x_after ? e.x_after->post : 0);
      info.extent = std::max(info.extent, extent);
      info.dur = std::max(info.dur, e.clip->file_dur);
      if (!fresh) continue;
      tables.order.push_back(path);
      info.sr = e.clip->file_sr;
      const SourceMedia& m = *media.at(path);
      info.here = m.here;
      info.ch = m.channels;
      info.bits = m.bits;
      if (m.sample_rate && *m.sample_rate != 0) info.sr = *m.sample_rate;
    }
  }
  return tables;
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(utf8::to_path(path), ec);
}

std::string stem_of(const std::string& path) { return utf8::from_path(utf8::to_path(path).stem()); }

// Clips take every channel of their source: a clip on the first channel's
// slot alone plays only that channel in the editors that follow the chain.
SourceChain with_every_channel(SourceChain chain) {
  chain.slot_ids.clear();
  for (const aaf::Object& slot : chain.master_mob.objects("Slots")) {
    chain.slot_ids.push_back(static_cast<std::uint32_t>(slot.get<std::int64_t>("SlotID").value_or(1)));
  }
  return chain;
}

// What the sound track of a delivered plan takes from its Live track and
// the groups around it, read while the set's tree is still loaded.
struct TrackMix {
  double pan = 0.0;
  std::optional<std::vector<EnvelopePoint>> pan_env;
  std::optional<std::vector<EnvelopePoint>> vol_env;
  double static_volume = 1.0;
  GroupUncomposed group;
};

// What the caller asked for, checked before the set is read.
struct Choices {
  Features features;
  FrameRateChoice frame_rate;  // as the caller chose it, none made DEFAULT_FPS for "premiere"
  bool premiere = false;
  bool collect_media = false;
};

// Time as the composition counts it, settled from the choices and the set:
// the tempo, the timecode track and the unit of the sound tracks.
struct Timing {
  double bpm = 0;         // the tempo at the song start
  TempoMap tempo{120.0};  // where each beat falls in time
  bool write_tc = false;
  std::optional<FpsMode> mode;
  std::optional<TimelineOrigin> timecode;  // the timecode track's rate and start, with write_tc
  int tc_fps = 25;
  Rational tl_rate{Rational(SR)};  // the sound tracks' edit rate
  Quantiser q;

  // Seconds of one unit of the sound tracks: a frame for "premiere", else a
  // sample.
  double seconds_per_unit() const {
    return q.premiere ? static_cast<double>(q.rate_den) / static_cast<double>(q.rate_num) : 1.0 / SR;
  }
};

// The set's tracks as the export delivers them and what it learned of their
// media, all read while the set's tree is loaded.
struct Delivery {
  PlanningPass pass;
  // Per plan: whether its track and groups are on, and its mix when the
  // plan is written as a sound track.
  std::vector<bool> active;
  std::vector<std::optional<TrackMix>> mixes;
  ProbeTables probes;
  std::optional<ColorData> colors;   // with the colours switch
  std::vector<AlsLocator> locators;  // with the markers switch
};

// Everything one export knows, a part for each phase that settles it;
// nothing of it outlives the call.
struct Export {
  Choices choices{};
  Timing timing{};
  Delivery delivery{};
  ExportReport report{};
  ExportCounters n{};
};

}  // namespace

std::string tempo_text(double bpm) {
  const double rounded = (Rational::from_double(bpm) * Rational(1000)).round_half_even().get_d() / 1000.0;
  std::string text = fmt::format("{}", rounded);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

namespace {

// The composition's sound tracks, one per delivered plan.
class SoundWriter {
 public:
  SoundWriter(Export& x, aaf::File& f, aaf::Object& comp, const std::unordered_map<std::string, SourceChain>& chains)
      : x_(x), f_(f), comp_(comp), chains_(chains), build_(f) {}

  void write_all() {
    const Delivery& d = x_.delivery;
    const Features& ft = x_.choices.features;
    const std::int64_t end = x_.timing.q(d.pass.timeline_end);
    // A set without any clip (markers only) gets no sound tracks: each
    // would be a sequence of nothing.
    const auto nothing = [&](std::size_t i) { return d.pass.plans[i].plan.empty() && end == 0; };
    const auto written = [&](std::size_t i) {
      return !nothing(i) && !(d.pass.picture_idx && *d.pass.picture_idx == i) && (d.active[i] || ft.muted);
    };
    std::size_t count = 0, index = 0;
    for (std::size_t i = 0; i < d.pass.plans.size(); ++i) count += written(i) ? 1 : 0;
    for (std::size_t i = 0; i < d.pass.plans.size(); ++i) {
      if (d.pass.picture_idx && *d.pass.picture_idx == i) continue;
      const SetTrackPlan& p = d.pass.plans[i];
      if (!d.active[i]) {
        if (!ft.muted) {
          ++x_.n.n_muted;
          continue;
        }
        ++x_.n.n_muted_included;
      }
      if (nothing(i)) continue;
      emit_progress({"Writing the AAF", "track", ++index, count});
      write_track(p, *d.mixes[i], end);
    }
  }

 private:
  void append_filler(std::int64_t length) {
    if (length <= 0) return;
    if (last_filler_) {
      last_filler_length_ += length;
      last_filler_.set("Length", last_filler_length_);
      return;
    }
    aaf::Object filler = f_.make("Filler");
    filler.set("DataDefinition", build_.sound());
    filler.set("Length", length);
    append(filler);
    last_filler_ = filler;
    last_filler_length_ = length;
  }

  void append(const aaf::Object& component) {
    seq_.append("Components", component);
    last_filler_ = aaf::Object();
  }

  double units_to_beats(std::int64_t units) const {
    const Timing& t = x_.timing;
    const double seconds = static_cast<double>(units) * t.seconds_per_unit();
    if (t.tempo.constant()) return seconds * t.bpm / 60.0;
    return t.tempo.beats_at(seconds);
  }

  void write_track(const SetTrackPlan& p, const TrackMix& mix, std::int64_t timeline_end) {
    const Timing& t = x_.timing;
    aaf::Object slot = f_.make("TimelineMobSlot");
    slot.set("EditRate", to_aaf_rational(t.tl_rate));
    slot.set("SlotName", p.name);
    seq_ = f_.make("Sequence");
    seq_.set("DataDefinition", build_.sound());
    last_filler_ = aaf::Object();
    comp_.append("Slots", slot);
    slot.set("Segment", seq_);
    if (p.plan.empty()) ++x_.n.n_empty_slots;
    std::int64_t pos = 0;
    ++x_.n.n_out_tracks;
    x_.n.n_out_clips += static_cast<std::int64_t>(p.plan.size());
    slot.set("PhysicalTrackNumber", x_.n.n_out_tracks);
    slot.set_tagged_value("TimelineMobAttributeList", "_TRACK_FORMAT", 2, "aafInt32");

    const Features& ft = x_.choices.features;
    const double track_pan = mix.pan;
    const std::optional<std::vector<EnvelopePoint>>& pan_env = mix.pan_env;
    const std::optional<std::vector<EnvelopePoint>>& vol_env = mix.vol_env;
    const double static_volume = mix.static_volume;
    if (mix.group.group_pan) ++x_.n.n_group_pan;
    if (mix.group.group_automation) ++x_.n.n_group_auto;

    for (const LaidEntry& l : lay_out(p.plan, t.q)) {
      const DeliveredClip& c = *l.entry->clip;
      if (!l.crossfade_in) {
        const std::int64_t gap = std::max<std::int64_t>(l.t_off - pos, 0);
        if (ft.fades && l.fin > 0) {
          append_filler(gap + l.fin);
          pos += gap + l.fin;
          append(build_.transition(l.fin, 0));
          pos -= l.fin;
        } else if (gap > 0) {
          append_filler(gap);
          pos += gap;
        }
      }

      const SourceChain* chain = nullptr;
      SourceChain own;
      if (c.path && !c.path->empty()) {
        if (auto it = chains_.find(*c.path); it != chains_.end()) chain = &it->second;
      }
      if (!chain) {
        own = clip_source(c, l.entry->src + l.entry->dur);
        chain = &own;
      }
      const std::int64_t w_len = l.lead + l.t_dur + l.post;
      const std::int64_t start = std::max<std::int64_t>(l.t_src - l.lead, 0);
      // A chain of the clip's own ends with this clip: its MobID is not kept.
      aaf::Object seg = chain == &own ? build_.stereo_clip(own.master_mob, own.slot_ids, w_len, start)
                                      : build_.stereo_clip(*chain, w_len, start);
      if (ft.fades && (l.fin > 0 || l.fout > 0)) {
        ++x_.n.n_fades;
        if (c.fade_nonlinear) ++x_.n.n_nonlinear;
      }
      // Curves span the whole segment, lead-in and post-roll included, so
      // that their points stay where the automation has them.
      const double b0 = units_to_beats(l.t_off - l.lead);
      const double b1 = units_to_beats(l.t_off + l.t_dur + l.post);
      if (ft.pan) {
        std::optional<std::vector<ClipKeyframe>> pan_curve;
        if (pan_env) pan_curve = clip_pan_keyframes(*pan_env, b0, b1, t.tempo);
        if (pan_curve) {
          seg = build_.wrap_pan_curve(seg, *pan_curve, w_len);
          ++x_.n.n_pan;
        } else if (std::abs(track_pan) > 1e-9) {
          seg = build_.wrap_pan(seg, als_pan_to_aaf(track_pan), w_len);
          ++x_.n.n_pan;
        }
      }
      const double clip_factor = ft.clip_gain ? c.gain : 1.0;
      std::optional<std::vector<ClipKeyframe>> gain_curve;
      if (vol_env) gain_curve = clip_volume_keyframes(*vol_env, b0, b1, clip_factor, t.tempo);
      if (gain_curve) {
        seg = build_.wrap_gain_curve(seg, *gain_curve, w_len);
        ++x_.n.n_vol_curves;
      } else {
        const double g = clip_factor * static_volume;
        if (std::abs(g - 1.0) > 1e-9) {
          seg = build_.wrap_gain(seg, g, w_len);
          if (ft.clip_gain && std::abs(c.gain - 1.0) > 1e-9) ++x_.n.n_gain;
        } else if (x_.choices.premiere) {
          seg = build_.wrap_gain(seg, 1.0, w_len);
        }
      }
      append(seg);
      pos += w_len;

      if (!l.xfade_length) {
        if (ft.fades && l.fout > 0) {
          append(build_.transition(l.fout, l.fout));
          pos -= l.fout;
          append_filler(l.fout);
          pos += l.fout;
        }
      } else {
        append(build_.transition(*l.xfade_length, l.xfade_cut));
        pos -= *l.xfade_length;
        ++x_.n.n_xfades;
      }
    }
    if (pos < timeline_end) append_filler(timeline_end - pos);
  }

  // A chain of its own for a clip whose media the probe pass did not list.
  SourceChain clip_source(const DeliveredClip& c, std::int64_t length) {
    ExternalSourceOptions options;
    options.file_sr = Rational(c.file_sr);
    options.file_dur = c.file_dur;
    options.tc_fps = x_.timing.tc_fps;
    if (x_.choices.premiere) options.slot_rate = x_.timing.tl_rate;
    const std::string path = c.path.value_or("");
    const ProbeTables& probes = x_.delivery.probes;
    if (auto it = probes.info.find(path); it != probes.info.end()) {
      options.channels = it->second.ch;
      options.bits = it->second.bits;
    }
    return with_every_channel(add_external_source(f_, path, c.name, Rational(length), Rational(SR), options));
  }

  Export& x_;
  aaf::File& f_;
  aaf::Object& comp_;
  const std::unordered_map<std::string, SourceChain>& chains_;
  SegmentBuilder build_;
  aaf::Object seq_;
  aaf::Object last_filler_;
  std::int64_t last_filler_length_ = 0;
};

// The timecode track: 24 hours from the export's start.
void write_timecode(const Timing& t, aaf::File& f, aaf::Object& comp) {
  const int fps = t.mode->tc_fps;
  aaf::Object slot = f.make("TimelineMobSlot");
  slot.set("EditRate", to_aaf_rational(t.mode->edit_rate()));
  slot.set("SlotName", "TC1");
  comp.append("Slots", slot);
  aaf::Object tc = f.make("Timecode");
  tc.set("Length", std::int64_t{fps} * 3600 * 24);
  tc.set("Start", t.timecode->start_frame);
  tc.set("FPS", fps);
  tc.set("Drop", t.mode->drop);
  slot.set("Segment", tc);
  slot.set("PhysicalTrackNumber", 1);
}

// The picture track: the chosen movie track's clips, in frames.
void write_picture(Export& x, aaf::File& f, aaf::Object& comp, const MediaCollection* collection) {
  const PlanningPass& pass = x.delivery.pass;
  const Timing& t = x.timing;
  if (!pass.picture_idx || !t.write_tc) return;
  const TrackPlan& plan = pass.plans[*pass.picture_idx].plan;
  if (plan.empty()) return;
  const Rational rate = t.mode->edit_rate();
  aaf::Object slot = f.make("TimelineMobSlot");
  slot.set("EditRate", to_aaf_rational(rate));
  slot.set("SlotName", "V1");
  comp.append("Slots", slot);
  aaf::Object seq = f.make("Sequence");
  seq.set("DataDefinition", "Picture");
  slot.set("Segment", seq);
  slot.set("PhysicalTrackNumber", 1);

  // A movie's chain must reach as far as its furthest clip.
  std::unordered_map<std::string, std::int64_t> extent;
  for (const PlanEntry& e : plan) {
    const std::int64_t src_f = samples_to_frames(e.src, rate);
    const std::int64_t dur_f = std::max<std::int64_t>(samples_to_frames(e.dur, rate), 1);
    const std::int64_t file_sr = e.clip->file_sr > 0 ? e.clip->file_sr : SR;
    const std::int64_t file_f =
        e.clip->file_dur > 0
            ? to_int64((Rational(e.clip->file_dur) / Rational(file_sr) * rate).round_half_even()).value_or(0)
            : 0;
    std::int64_t& ext = extent[*e.clip->path];
    ext = std::max({ext, file_f, src_f + dur_f});
  }

  std::unordered_map<std::string, VideoSourceChain> v_mobs;
  std::int64_t v_pos = 0;
  for (const PlanEntry& e : plan) {
    const std::string& path = *e.clip->path;
    const std::int64_t off_f = samples_to_frames(e.off, rate);
    const std::int64_t dur_f = std::max<std::int64_t>(samples_to_frames(e.dur, rate), 1);
    const std::int64_t src_f = samples_to_frames(e.src, rate);
    auto it = v_mobs.find(path);
    if (it == v_mobs.end()) {
      const std::string referenced = collection ? collection->path_for(path) : path;
      it = v_mobs.emplace(path, add_video_source(f, referenced, stem_of(path), extent.at(path), rate, t.mode->tc_fps))
               .first;
    }
    if (off_f > v_pos) {
      aaf::Object filler = f.make("Filler");
      filler.set("DataDefinition", "Picture");
      filler.set("Length", off_f - v_pos);
      seq.append("Components", filler);
      v_pos = off_f;
    }
    aaf::Object clip = f.make("SourceClip");
    clip.set("DataDefinition", "Picture");
    clip.set("Length", dur_f);
    clip.set("StartTime", src_f);
    clip.set("SourceID", *it->second.master_mob.get<aaf::MobId>("MobID"));
    clip.set("SourceMobSlotID", it->second.slot_id);
    seq.append("Components", clip);
    v_pos += dur_f;
    ++x.n.n_video_clips;
  }
}

std::string accuracy_text(const Export& x) {
  if (x.choices.premiere) return "frame-quantized for Premiere (" + fps_key(x.timing.mode->timecode()) + " fps)";
  return "sample-accurate (" + std::to_string(SR) + " Hz)";
}

std::string timecode_text(const Timing& t) {
  if (!t.write_tc) return "no timecode track";
  // The label with colons throughout: "DF" already says how it counts.
  std::string start = timecode_text(t.timecode->start_frame, t.timecode->rate);
  std::replace(start.begin(), start.end(), ';', ':');
  return "timecode " + fps_key(t.mode->timecode()) + (t.mode->drop ? " DF" : "") + " @ " + start;
}

// ---------------------------------------------------------------------------
// The phases of one export, in the order export_set runs them.

// The caller's choices, checked before anything is read: a target and a
// frame rate the export offers, and an output that is not the set itself
// and whose folder exists.
Choices check_choices(const fs::path& als_path, const fs::path& aaf_path, const ExportOptions& options) {
  Choices c;
  c.features = options.features;
  c.features.warn_unimplemented("export");
  c.collect_media = options.collect_media;

  c.frame_rate = options.frame_rate;
  const std::string target = ascii_lower(!options.target.empty() ? options.target : "resolve");
  if (!contains(TARGETS, target)) {
    throw FatalInputError("Unknown target '" + target + "'. Choose one of: " + join(TARGETS, ", "));
  }
  c.premiere = target == "premiere";
  // A Premiere AAF always has a frame rate.
  if (c.premiere && c.frame_rate.is_none()) c.frame_rate = FrameRateChoice::of(DEFAULT_FRAME_RATE);
  if (const FrameRate* chosen = c.frame_rate.chosen_row(); chosen && !chosen->aaf) {
    throw FatalInputError(unknown_frame_rate_sentence(chosen->key));
  }
  refuse_output_over_input(als_path, aaf_path, "AAF");
  refuse_missing_output_folder(aaf_path);
  return c;
}

// The timecode track's rate and start: the frame rate the caller chose, else
// the one the set was imported with, else DEFAULT_FPS; from where the set's
// imported timeline started, else from TC_START_HOURS.
void settle_timecode(Timing& t, const Choices& choices, const SetOrigin& set, ExportReport& report) {
  const std::optional<TimelineOrigin>& origin = set.origin;
  t.write_tc = !choices.frame_rate.is_none();
  if (t.write_tc) {
    const FrameRate* chosen = choices.frame_rate.chosen_row();
    t.mode = fps_mode_of(chosen ? chosen->rate : origin ? origin->rate : DEFAULT_FRAME_RATE.rate);
    t.tc_fps = t.mode->tc_fps;
    t.timecode = export_timecode(origin, t.mode->timecode());
    if (const std::optional<std::string> note = start_note(set, *t.timecode)) report(*note);
  } else if (origin) {
    report("NOTE: frame rate 'none' writes no timecode track, so the start of the timeline this set was imported "
           "from (" + timecode_text(origin->start_frame, origin->rate) + ", " + rate_text(origin->rate) +
           ") is not carried.");
  }
  if (choices.premiere) {
    t.tl_rate = t.mode->edit_rate();
    t.q = Quantiser{true, t.mode->rate_num, t.mode->rate_den};
  }
}

// The set's tempo, then the timecode track and the sound tracks' unit.
void settle_timing(Export& x, const ExportedSet& loaded) {
  if (!loaded.tempo) throw FatalInputError("No tempo found. Please specify --bpm.");
  x.timing.tempo = *loaded.tempo;
  x.timing.bpm = x.timing.tempo.initial_bpm();
  settle_timecode(x.timing, x.choices, read_set_origin(loaded.root), x.report);
}

// The arrangement clips of every audio track, placed through the tempo.
std::vector<SessionTrack> read_clips(Export& x, const ExportedSet& loaded, const fs::path& als_path, bool bpm_given) {
  MediaLocator media(als_path);
  std::vector<SessionTrack> tracks = collect_session_clips(loaded.root, x.timing.tempo, SR, true, media);
  // A tempo given by the user stands for the whole set; without one the
  // positions follow the set's tempo changes.
  if (loaded.tempo_settings.automated && bpm_given) {
    x.report(tempo_automation_warning(x.timing.bpm));
  }
  return tracks;
}

// Every track planned, the picture track chosen.
void plan_tracks(Export& x, std::vector<SessionTrack>& tracks, const TrackIndex& gidx) {
  emit_progress({"Planning tracks"});
  Delivery& d = x.delivery;
  // A switched-off movie track is the picture even without a frame rate:
  // it is then left out (with a note), never delivered as sound.
  d.pass = plan_set(tracks, x.choices.features, true, gidx, x.n);
  for (const SetTrackPlan& p : d.pass.plans) {
    for (const PlanEntry& e : p.plan) {
      if (e.fades_clamped) ++x.n.n_fclamp;
    }
  }
}

// The media of the delivered sound tracks (probe_sources), and the clips
// the warnings on warping and loops count: those the export delivers.
void probe_media_files(Export& x, const ExportedSet& loaded) {
  Delivery& d = x.delivery;
  d.probes = probe_sources(d.pass, x.choices.features, loaded.gidx, loaded.root, x.report);
  for (std::size_t i = 0; i < d.pass.plans.size(); ++i) {
    if (!delivers_audio(d.pass, i, x.choices.features, loaded.gidx)) continue;
    for (const PlanEntry& e : d.pass.plans[i].plan) {
      if (e.clip->stretched) ++x.n.n_stretched;
      if (e.clip->looped) ++x.n.n_looped;
    }
  }
}

// Which tracks are on, the mix of each plan written as a sound track, and
// the colours of the delivered tracks that have clips.
void read_mixes(Export& x, const TrackIndex& gidx) {
  const Features& ft = x.choices.features;
  Delivery& d = x.delivery;
  std::vector<ColorSource> emitted;  // the delivered tracks that have clips, for the colour record
  d.active.resize(d.pass.plans.size());
  d.mixes.resize(d.pass.plans.size());
  for (std::size_t i = 0; i < d.pass.plans.size(); ++i) {
    const SetTrackPlan& p = d.pass.plans[i];
    d.active[i] = effective_track_active(p.track, gidx);
    if ((d.pass.picture_idx && *d.pass.picture_idx == i) || (!d.active[i] && !ft.muted)) continue;
    TrackMix& mix = d.mixes[i].emplace();
    if (ft.pan) {
      mix.pan = read_track_pan(p.track);
      mix.pan_env = read_pan_envelope(p.track);
    }
    if (ft.volume_automation) mix.vol_env = read_volume_envelope(p.track);
    if (!mix.vol_env) mix.static_volume = effective_track_volume(p.track, gidx);
    mix.group = group_uncomposed(p.track, gidx);
    if (ft.colors && !p.plan.empty()) {
      ColorSource& delivered = emitted.emplace_back(ColorSource{p.track, {}});
      delivered.clips.reserve(p.plan.size());
      for (const PlanEntry& e : p.plan) delivered.clips.push_back(p.element_of(e));
    }
  }
  d.colors = ft.colors ? std::optional(collect_element_colors(emitted)) : std::nullopt;
}

// Everything the composition takes from the set's tree is read here, so
// that the tree (several times the size of the set's text) is given back
// before the composition is built. The reading may begin before the check
// of the set's XML has ended, and run again from the start.
void read_set(Export& x, const fs::path& als_path, std::optional<double> bpm) {
  ExportedSet set(als_path, bpm, [&](ExportedSet& loaded) {
    // Each run starts afresh: only the caller's choices stay.
    x = Export{.choices = x.choices};
    settle_timing(x, loaded);
    // The set's clips as read: the plans deliver copies of them, so they
    // end with the reading, before the composition is built beside the
    // copies.
    std::vector<SessionTrack> tracks = read_clips(x, loaded, als_path, bpm.has_value());
    plan_tracks(x, tracks, loaded.gidx);
    probe_media_files(x, loaded);
    read_mixes(x, loaded.gidx);
    x.delivery.locators = x.choices.features.markers ? read_als_locators(loaded.root) : std::vector<AlsLocator>{};
  });
  // From here on no element of the tree is read: the track nodes held by the
  // plans, the set's tracks they point at, the group index and the clips'
  // elements are left dangling.
  set.gidx.clear();
  set.doc.reset();
}

// The media are collected before the AAF is written, the picture's with
// the sound's; a failed export takes the copies back.
void collect_media(const Export& x, const fs::path& aaf_path, std::optional<MediaCollection>& collection) {
  const PlanningPass& pass = x.delivery.pass;
  std::vector<std::string> sources = x.delivery.probes.order;
  if (pass.picture_idx && x.timing.write_tc) {
    for (const PlanEntry& e : pass.plans[*pass.picture_idx].plan) sources.push_back(*e.clip->path);
  }
  collection.emplace(media_folder_for(fs::absolute(aaf_path), false));
  collection->collect(sources);
}

// The sources of the sound tracks, one chain per probed file, each naming
// the file's copy when the media were collected.
std::unordered_map<std::string, SourceChain> add_sound_sources(const Export& x, aaf::File& f,
                                                               const MediaCollection* collection) {
  const auto referenced = [&](const std::string& path) { return collection ? collection->path_for(path) : path; };
  const ProbeTables& probes = x.delivery.probes;
  std::unordered_map<std::string, SourceChain> chains;
  for (const std::string& path : probes.order) {
    const SourceInfo& info = probes.info.at(path);
    ExternalSourceOptions source;
    source.file_sr = Rational(info.sr);
    source.file_dur = info.dur;
    source.tc_fps = x.timing.tc_fps;
    if (x.choices.premiere) source.slot_rate = x.timing.tl_rate;
    source.channels = info.ch;
    source.bits = info.bits;
    source.descriptor = audio_descriptor_for(path);
    chains.emplace(path, with_every_channel(add_external_source(f, referenced(path), stem_of(path),
                                                                Rational(info.extent), Rational(SR), source)));
  }
  return chains;
}

// The colour record, with the colours switch; whether it was written.
bool write_colors(Export& x, aaf::Object& comp) {
  if (!x.choices.features.colors || !x.delivery.colors) return false;
  // The record is one text property: UTF-16 of the JSON, its terminator
  // and the type of the value, in at most 65535 bytes. A session of many
  // thousands of clips does not fit; its composition is written without it.
  if (2 * (colors_json_size(*x.delivery.colors) + 1) + 32 <= 0xFFFF) {
    write_colors_comment(comp, *x.delivery.colors);
    return true;
  }
  x.report("WARNING: the track and clip colors of this session are too many for the AAF color record \u2014 "
           "they were not written.");
  return false;
}

// The AAF written and saved in place: the composition with its timecode,
// picture and sound tracks and the sources they play, its markers and its
// colours. Whether the colour record was written.
bool write_aaf(Export& x, const fs::path& als_path, const fs::path& aaf_path, const MediaCollection* collection) {
  aaf::CreateOptions identification;
  identification.company_name = VELMORA_COMPANY;
  identification.product_name = VELMORA_PRODUCT;
  identification.product_version = VELMORA_VERSION;
  emit_progress({"Writing the AAF"});
  aaf::File f = aaf::File::create(aaf_path, identification);
  register_standard_defs(f);
  aaf::Object comp = f.make("CompositionMob");
  comp.set("Name", utf8::from_path(als_path.stem()));
  comp.set("UsageCode", "Usage_TopLevel");
  f.add_mob(comp);
  if (x.timing.write_tc) write_timecode(x.timing, f, comp);
  write_picture(x, f, comp, collection);

  const std::unordered_map<std::string, SourceChain> chains = add_sound_sources(x, f, collection);
  SoundWriter sound(x, f, comp, chains);
  sound.write_all();

  if (x.choices.features.markers) {
    x.n.n_markers = static_cast<std::int64_t>(write_aaf_markers(f, comp, x.delivery.locators, x.timing.tempo, SR));
  }
  const bool colors_written = write_colors(x, comp);
  emit_progress({"Saving the AAF"});
  f.close();
  return colors_written;
}

// The report's lines on what the export wrote, after the AAF is in place.
void report_outcome(Export& x, const MediaCollection* collection, bool colors_written, const fs::path& aaf_path) {
  const Features& ft = x.choices.features;
  const ExportCounters& n = x.n;
  const ProbeTables& probes = x.delivery.probes;
  const PlanningPass& pass = x.delivery.pass;
  if (ft.markers) x.report("Markers: " + std::to_string(n.n_markers) + " locator(s) exported as AAF markers.");
  if (ft.colors && colors_written) {
    x.report("Colors: track/clip colors written into the AAF (for the return trip to Ableton; other DAWs ignore them).");
  }
  std::int64_t missing = 0;
  if (!probes.order.empty()) {
    std::int64_t n_mono = 0, n_st = 0, n_multi = 0, n_unprobed = 0;
    for (const std::string& path : probes.order) {
      const SourceInfo& info = probes.info.at(path);
      const bool exists = is_regular_file(path);
      if (!exists) ++missing;
      if (info.ch == 1) ++n_mono;
      else if (info.ch == 2) ++n_st;
      else if (info.ch && *info.ch > 2) ++n_multi;
      if ((!info.ch || *info.ch == 0) && exists) ++n_unprobed;
    }
    if (n_mono || n_st || n_multi) {
      std::vector<std::string> parts;
      if (n_mono) parts.push_back(std::to_string(n_mono) + " mono");
      if (n_st) parts.push_back(std::to_string(n_st) + " stereo");
      if (n_multi) parts.push_back(std::to_string(n_multi) + " multichannel");
      x.report("Channels: " + join(parts, ", ") + " source file(s) exported with their real channel layout.");
    }
    if (n_multi) {
      x.report("NOTE: " + std::to_string(n_multi) +
               " source(s) have more than 2 channels \u2014 exported best-effort; verify the channel mapping on "
               "relink in your editor.");
    }
    if (n_unprobed) {
      x.report("NOTE: the channel layout of " + std::to_string(n_unprobed) +
               " source file(s) could not be detected (unsupported format) \u2014 exported as stereo; verify on "
               "relink.");
    }
    std::int64_t n_coded = 0;
    for (const std::string& path : probes.order) {
      if (audio_descriptor_for(path) == AudioDescriptor::sound) ++n_coded;
    }
    if (n_coded) {
      x.report("NOTE: " + std::to_string(n_coded) +
               " source file(s) are compressed audio or the sound of a movie file \u2014 the AAF describes them as "
               "sound without a PCM layout; an editor that links only PCM media needs them converted to WAV first.");
    }
    if (missing && !collection) {
      x.report(missing_media_warning(missing, " to bundle what exists."));
    }
  }
  if (ft.clip_gain) x.report("Clip gain: " + std::to_string(n.n_gain) + " clip(s) with non-zero gain exported.");
  if (ft.fades) {
    x.report("Fades: " + std::to_string(n.n_fades) + " real fade(s) exported.");
    if (n.n_autofade) {
      x.report("NOTE: " + std::to_string(n.n_autofade) +
               " of Live's automatic click-protection fades (~4 ms) were not exported \u2014 only the fades you "
               "created are transferred, at their exact length.");
    }
    if (n.n_nonlinear) x.report(nonlinear_fades_note(n.n_nonlinear));
    if (n.n_fclamp) x.report(fade_clamp_note(n.n_fclamp));
  }
  if (ft.crossfades && n.n_xfades) {
    x.report("Crossfades: " + std::to_string(n.n_xfades) +
             " edit point(s) exported as real AAF transitions (audio dissolves).");
  }
  if (ft.pan && n.n_pan) {
    x.report("Pan: " + std::to_string(n.n_pan) +
             " clip(s) exported with pan (static track pan or pan automation curve).");
  }
  if (ft.volume_automation) {
    x.report("Volume automation: " + std::to_string(n.n_vol_curves) +
             " clip(s) exported with gain curves (mixer envelope, incl. clip gain).");
  }
  if (n.n_group_pan) {
    x.report(group_pan_note(n.n_group_pan, " Pan the tracks themselves if you need it in the edit."));
  }
  if (n.n_group_auto) {
    x.report(group_automation_note(n.n_group_auto));
  }
  if (n.n_video_clips) x.report(picture_track_line(n.n_video_clips));
  if (pass.picture_idx && !x.timing.write_tc && !pass.plans[*pass.picture_idx].plan.empty()) {
    x.report("NOTE: the picture reference track (" + std::to_string(pass.plans[*pass.picture_idx].plan.size()) +
             " clip(s)) was left out \u2014 without a frame rate (fps 'none') the AAF has no picture track. Choose "
             "a frame rate to carry it.");
  }
  if (pass.picture_idx && n.n_video_tracks > 1) {
    x.report("WARNING: " + std::to_string(n.n_video_tracks) +
             " video-only tracks found \u2014 only the first is carried as the picture track (Ableton Live has a "
             "single video reference); the others are delivered as audio tracks. Keep just one video track if that "
             "isn't intended.");
  }
  if (n.n_overlap) {
    x.report(overlap_note(n.n_overlap, "positions stay sample-exact; overlaps cannot exist on a linear AAF track."));
  }
  if (n.n_empty_slots) {
    x.report("Empty tracks: " + std::to_string(n.n_empty_slots) + " named empty track(s) kept in the layout.");
  }
  if (collection) {
    report_collection(x.report, *collection, "AAF",
                      "collected into '" + utf8::from_path(collection->folder().filename()) +
                          "' next to the AAF. Move the AAF together with this folder; if the editor shows the "
                          "clips offline, relink to the folder (AAF stores absolute paths \u2014 one relink fixes "
                          "them all).");
  }
  if (const std::optional<std::string> line =
          muted_line(ft.muted, ft.muted ? n.n_muted_included : n.n_muted, n.n_disabled)) {
    x.report(*line);
  }
  x.report("Export: " + std::to_string(n.n_out_clips) + " clip(s) on " + std::to_string(n.n_out_tracks) +
           " track(s), " + fmt_g(x.timing.bpm) + " BPM, " + accuracy_text(x) + ", " + timecode_text(x.timing) +
           " -> " + utf8::from_path(aaf_path));
  if (n.n_stretched) {
    x.report("WARNING: " + std::to_string(n.n_stretched) +
             " clip(s) are time-stretched. AAF cannot represent warping \u2014 they start at the right place in "
             "their media but play it at its own speed, so the timing inside them will differ from Live. Please "
             "consolidate these clips in Ableton (" +
             std::string(CONSOLIDATE_KEYS) +
             ") before exporting. Neutrally warped clips are exported correctly. Affected tracks:");
    for (std::size_t i = 0; i < pass.plans.size(); ++i) {
      if (!x.delivery.mixes[i]) continue;  // not delivered as sound
      const TrackPlan& plan = pass.plans[i].plan;
      const auto k = std::count_if(plan.begin(), plan.end(), [](const PlanEntry& e) { return e.clip->stretched; });
      if (k) x.report("    " + pass.plans[i].name + ": " + std::to_string(k) + " clip(s)");
    }
  }
  if (n.n_looped) {
    x.report(looped_warning(n.n_looped, probes.looped_cut));
  }
}

}  // namespace

// The export as a short list of its phases: the choices checked, the set
// read and planned and its tree given back, the media collected, the AAF
// written and put in place, then the report.
static ExportResult export_set(const fs::path& als_path, const fs::path& aaf_path, const ExportOptions& options) {
  Export x{.choices = check_choices(als_path, aaf_path, options)};
  read_set(x, als_path, options.bpm);
  std::optional<MediaCollection> collection;
  if (x.choices.collect_media) collect_media(x, aaf_path, collection);
  const MediaCollection* collected = collection ? &*collection : nullptr;
  const bool colors_written = write_aaf(x, als_path, aaf_path, collected);
  // The AAF is in place: its media stay with it.
  if (collection) collection->keep();
  report_outcome(x, collected, colors_written, aaf_path);
  save_export_report(x.report, fs::absolute(aaf_path).parent_path(), utf8::from_path(aaf_path.stem()), als_path,
                     aaf_path);
  return {x.n.n_out_clips, x.n.n_stretched};
}

ExportResult set_export(const fs::path& als_path, const fs::path& aaf_path, const ExportOptions& options) {
  return at_boundary([&] { return export_set(als_path, aaf_path, options); });
}

}  // namespace velmora
