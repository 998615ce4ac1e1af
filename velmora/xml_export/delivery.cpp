// The delivery half of the XML export, in the phases export_to_xml walks
// through: the output checked, the set planned (planning.cpp), the media
// collected, the markers, the channel probe, the hand-over to the Premiere
// XML or FCPXML writer, the counts, the closing lines and the report file.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/utf8/utf8.hpp"
#include "platform/fs/fs.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"
#include "velmora/set_export/set_export.hpp"
#include "velmora/timeline/timeline.hpp"
#include "velmora/xml_export/internal.hpp"

namespace velmora::xml_export_internal {

namespace fs = std::filesystem;

namespace {

// The output named without trailing separators ("Cut.fcpxmld/" is the bundle
// "Cut.fcpxmld").
fs::path without_trailing_separator(const fs::path& path) {
  std::string text = utf8::from_path(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return utf8::to_path(text);
}

bool regular_file_at(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(utf8::to_path(path), ec);
}

// The last name of a media path, as the writers name the file.
std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names each clip whose name or media file name the document cannot carry
// as it is: bytes that are not UTF-8 (a Mac alias in a set from Live 8 to 10
// holds the file's name in whatever bytes the Mac gave it) or characters
// XML forbids. The writers put U+FFFD in their place.
void note_replaced_text(const XmlPlanning& p, Report& report) {
  std::set<const DeliveredClip*> named;
  const auto check = [&](const std::string& track, const PlanEntry& e) {
    const DeliveredClip& c = *e.clip;
    const std::string file = c.path ? file_name_of(*c.path) : std::string();
    const bool name_ok = utf8::xml_carries(c.name), file_ok = utf8::xml_carries(file);
    if ((name_ok && file_ok) || !named.insert(&c).second) return;
    const std::string what = !name_ok && !file_ok ? "name and its media file's name hold"
                             : !name_ok           ? "name holds"
                                                  : "media file's name holds";
    report("NOTE: clip '" + printable(c.name.empty() ? file : c.name) + "' on track '" + printable(track) + "': its " +
           what + " bytes that are not UTF-8 text or characters XML cannot carry; the document has \uFFFD (U+FFFD) "
           "in their place.");
  };
  for (const PlannedTrack& track : p.plans) {
    for (const PlanEntry& e : track.plan) check(track.name, e);
  }
  const std::string picture = p.picture ? p.view[*p.picture].name : std::string();
  for (const PlanEntry& e : p.video_items) check(picture, e);
}

// ---------------------------------------------------------------------------
// The phases of one export, each with the record it leaves for the next.

// The output without trailing separators, once the format is known and the
// output is neither the set itself nor in a folder that does not exist: all
// refused before anything is read.
fs::path checked_output(const fs::path& als_path, const fs::path& out_path_arg, std::string_view target) {
  if (!known_target(target)) throw FatalInputError("Unknown XML export format: " + std::string(target));
  fs::path out_path = without_trailing_separator(out_path_arg);
  refuse_output_over_input(als_path, out_path, "XML");
  refuse_missing_output_folder(out_path);
  return out_path;
}

// Where the document goes, as its name tells.
struct Destination {
  fs::path out_path;     // without trailing separators
  bool bundle = false;   // an FCPXML bundle folder, by the name alone
  std::string seq_name;  // the output's name without its extension
};

Destination destination_of(const fs::path& out_path) {
  Destination dest;
  const std::string name = utf8::from_path(out_path.filename());
  dest.out_path = out_path;
  dest.bundle = ascii_lower(name).ends_with(".fcpxmld");
  dest.seq_name = split_extension(name).first;
  return dest;
}

// What this export puts on disk before its document stands: the bundle
// folder when nothing stood at its name, and the media copies. An export
// that does not deliver takes back these and nothing else; once the
// document stands, they stay with it.
struct Claims {
  std::optional<fs::path> made_bundle;
  std::optional<MediaCollection> collection;
  bool delivered = false;

  void keep() {
    delivered = true;
    if (collection) collection->keep();
  }
  void take_back() {
    if (delivered) return;
    if (collection) collection->undo();
    std::error_code ec;
    if (made_bundle) fs::remove_all(*made_bundle, ec);
  }
};

// The bundle folder this export is about to make: none when the output is
// no bundle or something stands at its name already.
std::optional<fs::path> new_bundle_folder(const Destination& dest) {
  if (!dest.bundle) return std::nullopt;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dest.out_path, ec))) return std::nullopt;
  return dest.out_path;
}

// Copies the media of every clip beside the document (into the bundle's
// own folder for a bundle); the clips name the copies from here on. The
// collection is the claims' before its first copy, so that a failure takes
// back what was copied.
void gather_media(XmlPlanning& p, const Destination& dest, Claims& claims, Report& report) {
  std::vector<std::string> sources;
  const auto note_source = [&](const PlanEntry& e) {
    if (e.clip->path && !e.clip->path->empty()) sources.push_back(*e.clip->path);
  };
  for (const PlannedTrack& track : p.plans) std::for_each(track.plan.begin(), track.plan.end(), note_source);
  std::for_each(p.video_items.begin(), p.video_items.end(), note_source);
  MediaCollection& collection = claims.collection.emplace(media_folder_for(dest.out_path, dest.bundle));
  collection.collect(sources);
  const auto name_copy = [&](const PlanEntry& e) {
    if (e.clip->path) e.clip->path = collection.path_for(*e.clip->path);
  };
  for (const PlannedTrack& track : p.plans) std::for_each(track.plan.begin(), track.plan.end(), name_copy);
  std::for_each(p.video_items.begin(), p.video_items.end(), name_copy);
  const std::string folder = utf8::from_path(collection.folder().filename());
  report_collection(report, collection, "XML",
                    dest.bundle ? "packed into the .fcpxmld bundle (" + folder +
                                      "/). Paths inside the bundle are relative, so the whole package is movable "
                                      "\u2014 copy or send the .fcpxmld as one bundle."
                                : "collected into '" + folder +
                                      "' next to the XML. Move the XML together with this folder; if clips show "
                                      "offline after the move, relink to the folder (one relink fixes them all).");
}

// The set's locators as sequence markers, with the line that counts them.
std::vector<TimelineMarker> sequence_markers(const XmlPlanning& p, Report& report) {
  std::vector<TimelineMarker> markers = locator_markers(read_als_locators(p.set->root), p.tempo);
  if (!markers.empty()) {
    report("Markers: " + std::to_string(markers.size()) + " locator(s) exported as sequence markers.");
  }
  return markers;
}

// The channel count of each sound clip's media file, each file probed once,
// in the order first met; the Premiere writer declares mono files from
// them.
struct ChannelProbe {
  std::vector<std::string> order;
  std::map<std::string, std::optional<std::int64_t>> channels;
};

ChannelProbe probe_channels(const XmlPlanning& p) {
  ChannelProbe probe;
  for (const PlannedTrack& track : p.plans) {
    for (const PlanEntry& e : track.plan) {
      const std::optional<std::string>& path = e.clip->path;
      if (!path || path->empty() || probe.channels.count(*path)) continue;
      probe.channels.emplace(*path, std::nullopt);
      probe.order.push_back(*path);
    }
  }
  for (std::size_t n = 0; n < probe.order.size(); ++n) {
    const fs::path file = utf8::to_path(probe.order[n]);
    const std::string name = utf8::from_path(file.filename());
    emit_progress({"Probing media", "media file", n + 1, probe.order.size(), name});
    probe.channels[probe.order[n]] = probe_audio(file).channels;
  }
  return probe;
}

// What the writer's hand-over leaves for the closing lines.
struct Handover {
  std::vector<const PlanEntry*> left_out;  // clips the Premiere writer left out
  std::string fps_text;                    // the sequence's rate, as the lines name it
  std::string accuracy;                    // how exact the document's times are
  std::string format_note;                 // what the format carries and what not
};

// Hands the plans to the writer of the format, which puts the document in
// place.
Handover write_document(const XmlPlanning& p, const Destination& dest, const std::vector<TimelineMarker>& markers,
                        const ChannelProbe& probe, Report& report) {
  Handover h;
  h.fps_text = fps_key(p.timecode.rate);
  if (p.premiere) {
    std::map<std::string, int> channels;
    for (const auto& [path, count] : probe.channels) {
      if (count) channels.emplace(path, static_cast<int>(*count));
    }
    emit_progress({"Writing the Premiere XML"});
    h.left_out =
        write_premiere_xml(dest.out_path, dest.seq_name, p.timecode, p.plans, markers, SR, &p.video_items, channels);
    if (!h.left_out.empty()) {
      report("NOTE: " + std::to_string(h.left_out.size()) + " clip(s) rounded to zero frames on the " + h.fps_text +
             " fps grid and were left out of the Premiere XML (they would otherwise overlap the next clip). Use "
             "FCPXML or AAF for sample-accurate timing.");
    }
    h.accuracy = "frame-quantized for Premiere (" + h.fps_text + " fps)";
    h.format_note =
        "NOTE: Premiere XML carries less than AAF \u2014 fades and crossfades travel as real transitions, clip gain "
        "as a constant level; pan, volume automation and colors are not part of the format. Keep your Live set as "
        "the mix master.";
  } else {
    emit_progress({dest.bundle ? "Writing the FCPXML bundle" : "Writing the FCPXML"});
    {
      // A large arrangement's document takes tens of megabytes: the writer
      // builds it in the memory of large documents.
      const LargeDocumentMemory document_memory;
      write_fcpxml(dest.out_path, dest.seq_name, p.timecode, p.plans, markers, SR, p.video_items);
    }
    h.accuracy = "sample-accurate (" + std::to_string(SR) + " Hz), rational times";
    h.format_note =
        "NOTE: FCPXML carries clip fades, gain and volume automation (as Final Cut volume keyframes); pan and "
        "colors are not part of the format. Track names travel as audio roles (Final Cut group tracks by role).";
    if (dest.bundle) report("FCPXML bundle: package with Info.fcpxml inside (v1.10, Final Cut Pro 10.6 or later).");
  }
  return h;
}

// The sound and picture clips the document holds: not those that rounded
// to no frame.
struct ClipTally {
  std::int64_t clips = 0;          // on sound tracks
  std::int64_t gain = 0;           // with a gain other than unity
  std::int64_t fades = 0;          // with a fade the document carries
  std::int64_t fades_dropped = 0;  // fades that round to no frame of the Premiere grid
  std::int64_t fades_clamped = 0;  // fade-out shortened to meet the fade-in
  std::int64_t nonlinear = 0;      // with fades of another shape than a line
  std::int64_t stretched = 0;
  std::int64_t looped = 0;
  std::int64_t picture = 0;  // on the picture track
};

ClipTally count_clips(const XmlPlanning& p, const std::vector<const PlanEntry*>& left_out) {
  ClipTally n;
  const Rational frame_rate = p.premiere ? p.timecode.rate.fps() : Rational(1);
  const std::set<const PlanEntry*> not_written(left_out.begin(), left_out.end());
  for (const PlannedTrack& track : p.plans) {
    for (const PlanEntry& e : track.plan) {
      if (not_written.count(&e) != 0) continue;
      ++n.clips;
      if (std::abs(e.clip->gain - 1.0) > 1e-9) ++n.gain;
      if (e.clip->stretched) ++n.stretched;
      if (e.clip->looped) ++n.looped;
      if (p.premiere) {
        const std::int64_t fi_k = e.fade_in != 0 ? to_frames(e.fade_in, frame_rate) : 0;
        const std::int64_t fo_k = e.fade_out != 0 ? to_frames(e.fade_out, frame_rate) : 0;
        if (fi_k != 0 || fo_k != 0) ++n.fades;
        if (e.fade_in != 0 && fi_k == 0) ++n.fades_dropped;
        if (e.fade_out != 0 && fo_k == 0) ++n.fades_dropped;
      } else if (e.fade_in != 0 || e.fade_out != 0) {
        ++n.fades;
      }
      if (e.fades_clamped) ++n.fades_clamped;
      if (e.clip->fade_nonlinear && (e.fade_in != 0 || e.fade_out != 0)) ++n.nonlinear;
    }
  }
  n.picture = std::count_if(p.video_items.begin(), p.video_items.end(),
                            [&](const PlanEntry& e) { return not_written.count(&e) == 0; });
  return n;
}

// The sound clips' media files, each counted once.
struct MediaTally {
  std::int64_t mono = 0;
  std::int64_t multichannel = 0;  // more than two channels
  std::int64_t unprobed = 0;      // here, of no channel count the probe could learn
  std::int64_t missing = 0;       // not a file here
};

MediaTally count_media(const ChannelProbe& probe) {
  MediaTally n;
  for (const std::string& path : probe.order) {
    const std::optional<std::int64_t>& count = probe.channels.at(path);
    if (count == 1) ++n.mono;
    if (count && *count > 2) ++n.multichannel;
    const bool exists = regular_file_at(path);
    if (!exists) ++n.missing;
    if ((!count || *count == 0) && exists) ++n.unprobed;
  }
  return n;
}

// The tracks the closing lines name.
struct TrackTally {
  std::int64_t generic_roles = 0;  // FCPXML tracks whose names make no audio role
  std::int64_t empty = 0;          // audio tracks of the set without clips
};

TrackTally count_tracks(const XmlPlanning& p) {
  TrackTally n;
  if (!p.premiere) {
    n.generic_roles = std::count_if(p.plans.begin(), p.plans.end(),
                                    [](const PlannedTrack& t) { return fcpxml_role(t.name, "").empty(); });
  }
  for (const auto& [index, track] : iter_audio_tracks(p.set->root)) {
    if (iter_audio_clips(track).empty()) ++n.empty;
  }
  return n;
}

// What the document holds, as the closing lines count it.
struct Tally {
  ClipTally clips;
  MediaTally media;
  TrackTally tracks;
};

Tally count_delivery(const XmlPlanning& p, const Handover& handed, const ChannelProbe& probe) {
  return Tally{count_clips(p, handed.left_out), count_media(probe), count_tracks(p)};
}

// The closing lines on what the document carries and what it leaves out.
void report_findings(const XmlPlanning& p, const Features& ft, bool collect, const Handover& handed,
                     const Tally& tally, Report& report) {
  const Counters& n = p.n;
  const ClipTally& clips = tally.clips;
  const MediaTally& media = tally.media;
  if (ft.clip_gain && clips.gain != 0) {
    report("Clip gain: " + std::to_string(clips.gain) + " clip(s) with non-zero gain exported.");
  }
  if (n.n_group_pan != 0) {
    report(group_pan_note(n.n_group_pan, ""));
  }
  if (n.n_group_auto != 0) {
    report(group_automation_note(n.n_group_auto));
  }
  if (ft.fades && clips.fades != 0) {
    report("Fades: " + std::to_string(clips.fades) + " real fade(s) exported" +
           (p.premiere ? " as head/tail transitions." : "."));
  }
  if (ft.fades && clips.fades_dropped != 0) {
    report("WARNING: " + std::to_string(clips.fades_dropped) + " fade(s) were too short for the " + handed.fps_text +
           " fps frame grid and did NOT survive in Premiere XML (they round to 0 frames). Use FCPXML for "
           "sample-accurate fades, or lengthen the fade.");
  }
  if (ft.fades && clips.fades_clamped != 0) report(fade_clamp_note(clips.fades_clamped));
  if (clips.picture != 0) report(picture_track_line(clips.picture));
  if (!p.premiere && media.mono != 0) {
    report("Channels: " + std::to_string(media.mono) +
           " mono source(s) exported as mono (audioChannels=1); stereo/multichannel kept as-is.");
  }
  if (!p.premiere && media.unprobed != 0) {
    report("NOTE: channel layout of " + std::to_string(media.unprobed) +
           " source(s) could not be detected \u2014 exported as stereo; verify on relink.");
  }
  if (p.premiere && media.mono != 0) {
    report("NOTE: " + std::to_string(media.mono) +
           " mono source(s) are delivered as a duplicated stereo pair in Premiere XML \u2014 audio is correct "
           "(centered) but not a true mono track yet. Verify channel routing in Premiere.");
  }
  if (p.premiere && media.multichannel != 0) {
    report("WARNING: " + std::to_string(media.multichannel) +
           " multichannel source(s) (>2ch) are flattened to a stereo pair in Premiere XML \u2014 extra channels "
           "are dropped. Use AAF for full multichannel.");
  }
  if (media.missing != 0 && !collect) {
    report(missing_media_warning(media.missing, "."));
  }
  if (const std::optional<std::string> line =
          muted_line(ft.muted, ft.muted ? n.n_muted_included : n.n_muted, n.n_disabled)) {
    report(*line);
  }
  if (!p.plans.empty() && p.premiere) {
    report(
        "NOTE: Premiere XML does not carry track names \u2014 tracks import with generic names (A1, A2, ...). Use "
        "AAF or FCPXML if the track names matter.");
  } else if (!p.plans.empty() && tally.tracks.generic_roles != 0) {
    report("NOTE: " + std::to_string(tally.tracks.generic_roles) +
           " track name(s) can't become a Final Cut audio role (non-Latin or leading digit) and import with a "
           "generic role; other names travel lowercased as roles.");
  } else if (!p.plans.empty()) {
    report(
        "NOTE: track names travel as Final Cut audio roles (lowercased, ASCII); Final Cut groups tracks by "
        "role.");
  }
  if (ft.fades && clips.nonlinear != 0) report(nonlinear_fades_note(clips.nonlinear));
  if (n.n_video_tracks > 1) {
    report("NOTE: " + std::to_string(n.n_video_tracks) +
           " tracks reference only the movie file \u2014 one (the muted one) is carried as the picture track, the "
           "others deliver their sound as audio (no picture on those). Keep just one video track if that isn't "
           "intended.");
  }
  if (n.n_overlap != 0) {
    report(overlap_note(n.n_overlap, "positions stay exact."));
  }
  if (tally.tracks.empty != 0) {
    report("NOTE: " + std::to_string(tally.tracks.empty) + " empty named track(s) are not carried in " +
           (p.premiere ? "Premiere XML" : "FCPXML") + " \u2014 the AAF export keeps empty tracks in the layout.");
  }
}

// The format's NOTE, the line that sums the export up (naming the output as
// the caller gave it) and the warnings on clips that play differently.
void report_summary(const XmlPlanning& p, const Handover& handed, const ClipTally& clips,
                    const fs::path& out_path_arg, Report& report) {
  report(handed.format_note);
  report("Export: " + std::to_string(clips.clips) + " clip(s) on " + std::to_string(p.plans.size()) +
         " track(s), " + fmt_g(p.bpm) + " BPM, " + handed.accuracy + " -> " + utf8::from_path(out_path_arg));
  if (clips.stretched != 0) {
    report("WARNING: " + std::to_string(clips.stretched) +
           " clip(s) are time-stretched. They start at the right place in their media but play it at its own "
           "speed, so the timing inside them will differ from Live. Please consolidate these clips in Ableton (" +
           std::string(CONSOLIDATE_KEYS) + ") before exporting.");
  }
  if (clips.looped != 0) {
    report(looped_warning(clips.looped, p.media.looped_cut));
  }
}

}  // namespace

std::vector<TimelineMarker> locator_markers(const std::vector<AlsLocator>& locators, double bpm) {
  return locator_markers(locators, TempoMap(bpm));
}

std::vector<TimelineMarker> locator_markers(const std::vector<AlsLocator>& locators, const TempoMap& tempo) {
  std::vector<TimelineMarker> markers;
  markers.reserve(locators.size());
  for (const AlsLocator& loc : locators) {
    const double seconds = tempo.constant() ? loc.beats * 60.0 / tempo.initial_bpm() : tempo.seconds_at(loc.beats);
    markers.push_back({Rational::from_double(seconds).limit_denominator(to_mpz(SR)), loc.name});
  }
  return markers;
}

}  // namespace velmora::xml_export_internal

namespace velmora {

using namespace xml_export_internal;
namespace fs = std::filesystem;

static std::int64_t export_to_xml(const fs::path& als_path, const fs::path& out_path_arg, std::string_view fmt,
                                  const ExportOptions& options) {
  const fs::path out_path = checked_output(als_path, out_path_arg, fmt);
  const Features& ft = options.features;
  ft.warn_unimplemented("export");

  Report report;
  XmlPlanning p;
  p.premiere = fmt == "premiere-xml";
  settle_chosen_rate(p, options.frame_rate, report);
  plan_set_for_xml(p, als_path, options.bpm, ft, report);

  const Destination dest = destination_of(out_path);
  Claims claims;
  claims.made_bundle = new_bundle_folder(dest);
  try {
    if (options.collect_media) gather_media(p, dest, claims, report);
    const std::vector<TimelineMarker> markers =
        ft.markers ? sequence_markers(p, report) : std::vector<TimelineMarker>();
    const ChannelProbe probe = probe_channels(p);
    note_replaced_text(p, report);
    const Handover handed = write_document(p, dest, markers, probe, report);
    claims.keep();
    const Tally tally = count_delivery(p, handed, probe);
    report_findings(p, ft, options.collect_media, handed, tally, report);
    report_summary(p, handed, tally.clips, out_path_arg, report);
    save_export_report(report, fs::absolute(dest.out_path).parent_path(), dest.seq_name, als_path, out_path_arg);
    return tally.clips.clips;
  } catch (...) {
    claims.take_back();
    throw;
  }
}

std::int64_t set_export_to_xml(const fs::path& als_path, const fs::path& out_path_arg, std::string_view fmt,
                               const ExportOptions& options) {
  return at_boundary([&] { return export_to_xml(als_path, out_path_arg, fmt, options); });
}

}  // namespace velmora
