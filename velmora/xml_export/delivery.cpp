// The delivery half of the XML export: media collection, markers, the
// hand-over to the Premiere XML or FCPXML writer, the closing report and the
// report file.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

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
  if (!known_target(fmt)) throw FatalInputError("Unknown XML export format: " + std::string(fmt));
  const fs::path out_path = without_trailing_separator(out_path_arg);
  refuse_output_over_input(als_path, out_path, "XML");
  refuse_missing_output_folder(out_path);
  const Features& ft = options.features;
  ft.warn_unimplemented("export");
  const bool collect = options.collect_media;

  Report report;
  XmlPlanning p;
  p.premiere = fmt == "premiere-xml";
  settle_chosen_rate(p, options.frame_rate, report);
  plan_set_for_xml(p, als_path, options.bpm, ft, report);
  const pugi::xml_node root = p.set->root;

  // 1. Bundle test, by the name alone.
  const bool bundle = ascii_lower(utf8::from_path(out_path.filename())).ends_with(".fcpxmld");
  std::optional<fs::path> made_bundle;
  if (bundle) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(out_path, ec))) made_bundle = out_path;
  }

  std::optional<MediaCollection> collection;
  bool delivered = false;
  try {
    // 2. Media collection: the clips name the copies from here on.
    if (collect) {
      std::vector<std::string> sources;
      const auto note_source = [&](const PlanEntry& e) {
        if (e.clip->path && !e.clip->path->empty()) sources.push_back(*e.clip->path);
      };
      for (const PlannedTrack& track : p.plans) std::for_each(track.plan.begin(), track.plan.end(), note_source);
      std::for_each(p.video_items.begin(), p.video_items.end(), note_source);
      collection.emplace(media_folder_for(out_path, bundle));
      collection->collect(sources);
      const auto name_copy = [&](const PlanEntry& e) {
        if (e.clip->path) e.clip->path = collection->path_for(*e.clip->path);
      };
      for (const PlannedTrack& track : p.plans) std::for_each(track.plan.begin(), track.plan.end(), name_copy);
      std::for_each(p.video_items.begin(), p.video_items.end(), name_copy);
      const std::string folder = utf8::from_path(collection->folder().filename());
      report_collection(report, *collection, "XML",
                        bundle ? "packed into the .fcpxmld bundle (" + folder +
                                     "/). Paths inside the bundle are relative, so the whole package is movable "
                                     "\u2014 copy or send the .fcpxmld as one bundle."
                               : "collected into '" + folder +
                                     "' next to the XML. Move the XML together with this folder; if clips show "
                                     "offline after the move, relink to the folder (one relink fixes them all).");
    }

    // 3. Markers.
    std::vector<TimelineMarker> markers;
    if (ft.markers) {
      markers = locator_markers(read_als_locators(root), p.tempo);
      if (!markers.empty()) {
        report("Markers: " + std::to_string(markers.size()) + " locator(s) exported as sequence markers.");
      }
    }

    // Channel counts, each clip path probed once; the Premiere writer
    // declares mono files from them.
    std::vector<std::string> seen_order;
    std::map<std::string, std::optional<std::int64_t>> seen;
    for (const PlannedTrack& track : p.plans) {
      for (const PlanEntry& e : track.plan) {
        const std::optional<std::string>& path = e.clip->path;
        if (!path || path->empty() || seen.count(*path)) continue;
        seen.emplace(*path, std::nullopt);
        seen_order.push_back(*path);
      }
    }
    for (std::size_t n = 0; n < seen_order.size(); ++n) {
      emit_progress({"Probing media", "media file", n + 1, seen_order.size()});
      seen[seen_order[n]] = probe_audio(utf8::to_path(seen_order[n])).channels;
    }

    // 4. Hand-over.
    note_replaced_text(p, report);
    const std::string seq_name = split_extension(utf8::from_path(out_path.filename())).first;
    std::string acc_txt;
    std::string extra;
    std::vector<const PlanEntry*> left_out;  // clips the Premiere writer left out
    const std::string fps_txt = fps_key(p.timecode.rate);
    if (p.premiere) {
      std::map<std::string, int> channels;
      for (const auto& [path, count] : seen) {
        if (count) channels.emplace(path, static_cast<int>(*count));
      }
      emit_progress({"Writing the Premiere XML"});
      left_out =
          write_premiere_xml(out_path, seq_name, p.timecode, p.plans, markers, SR, &p.video_items, channels);
      if (!left_out.empty()) {
        report("NOTE: " + std::to_string(left_out.size()) + " clip(s) rounded to zero frames on the " + fps_txt +
               " fps grid and were left out of the Premiere XML (they would otherwise overlap the next clip). Use "
               "FCPXML or AAF for sample-accurate timing.");
      }
      acc_txt = "frame-quantized for Premiere (" + fps_txt + " fps)";
      extra =
          "NOTE: Premiere XML carries less than AAF \u2014 fades and crossfades travel as real transitions, clip gain "
          "as a constant level; pan, volume automation and colors are not part of the format. Keep your Live set as "
          "the mix master.";
    } else {
      emit_progress({bundle ? "Writing the FCPXML bundle" : "Writing the FCPXML"});
      {
        // A large arrangement's document takes tens of megabytes: the writer
        // builds it in the memory of large documents.
        const LargeDocumentMemory document_memory;
        write_fcpxml(out_path, seq_name, p.timecode, p.plans, markers, SR, p.video_items);
      }
      acc_txt = "sample-accurate (" + std::to_string(SR) + " Hz), rational times";
      extra =
          "NOTE: FCPXML carries clip fades, gain and volume automation (as Final Cut volume keyframes); pan and "
          "colors are not part of the format. Track names travel as audio roles (Final Cut group tracks by role).";
      if (bundle) report("FCPXML bundle: package with Info.fcpxml inside (v1.10, Final Cut Pro 10.6 or later).");
    }

    delivered = true;
    // The document is in place: its media stay with it.
    if (collection) collection->keep();

    // 5. Counts, of the clips the document holds: not those that rounded to
    // no frame.
    std::int64_t n_out_clips = 0, n_gain = 0, n_fades = 0, n_fades_dropped = 0, n_fclamp = 0, n_nonlinear = 0;
    std::int64_t n_stretched = 0, n_looped = 0;
    const Rational frame_rate = p.premiere ? p.timecode.rate.fps() : Rational(1);
    const std::set<const PlanEntry*> not_written(left_out.begin(), left_out.end());
    for (const PlannedTrack& track : p.plans) {
      for (const PlanEntry& e : track.plan) {
        if (not_written.count(&e) != 0) continue;
        ++n_out_clips;
        if (std::abs(e.clip->gain - 1.0) > 1e-9) ++n_gain;
        if (e.clip->stretched) ++n_stretched;
        if (e.clip->looped) ++n_looped;
        if (p.premiere) {
          const std::int64_t fi_k = e.fade_in != 0 ? to_frames(e.fade_in, frame_rate) : 0;
          const std::int64_t fo_k = e.fade_out != 0 ? to_frames(e.fade_out, frame_rate) : 0;
          if (fi_k != 0 || fo_k != 0) ++n_fades;
          if (e.fade_in != 0 && fi_k == 0) ++n_fades_dropped;
          if (e.fade_out != 0 && fo_k == 0) ++n_fades_dropped;
        } else if (e.fade_in != 0 || e.fade_out != 0) {
          ++n_fades;
        }
        if (e.fades_clamped) ++n_fclamp;
        if (e.clip->fade_nonlinear && (e.fade_in != 0 || e.fade_out != 0)) ++n_nonlinear;
      }
    }
    std::int64_t n_mono = 0, n_multi = 0, n_unprobed = 0;
    std::vector<std::string> missing;
    for (const std::string& path : seen_order) {
      const std::optional<std::int64_t>& count = seen.at(path);
      if (count == 1) ++n_mono;
      if (count && *count > 2) ++n_multi;
      const bool exists = regular_file_at(path);
      if (!exists) missing.push_back(path);
      if ((!count || *count == 0) && exists) ++n_unprobed;
    }
    std::int64_t lost = 0;
    if (!p.premiere) {
      lost = std::count_if(p.plans.begin(), p.plans.end(),
                           [](const PlannedTrack& t) { return fcpxml_role(t.name, "").empty(); });
    }
    std::int64_t n_empty = 0;
    for (const auto& [index, track] : iter_audio_tracks(root)) {
      if (iter_audio_clips(track).empty()) ++n_empty;
    }

    // 6. Closing lines.
    const Counters& n = p.n;
    if (ft.clip_gain && n_gain != 0) {
      report("Clip gain: " + std::to_string(n_gain) + " clip(s) with non-zero gain exported.");
    }
    if (n.n_group_pan != 0) {
      report(group_pan_note(n.n_group_pan, ""));
    }
    if (n.n_group_auto != 0) {
      report(group_automation_note(n.n_group_auto));
    }
    if (ft.fades && n_fades != 0) {
      report("Fades: " + std::to_string(n_fades) + " real fade(s) exported" +
             (p.premiere ? " as head/tail transitions." : "."));
    }
    if (ft.fades && n_fades_dropped != 0) {
      report("WARNING: " + std::to_string(n_fades_dropped) + " fade(s) were too short for the " + fps_txt +
             " fps frame grid and did NOT survive in Premiere XML (they round to 0 frames). Use FCPXML for "
             "sample-accurate fades, or lengthen the fade.");
    }
    if (ft.fades && n_fclamp != 0) report(fade_clamp_note(n_fclamp));
    const auto n_picture = std::count_if(p.video_items.begin(), p.video_items.end(),
                                         [&](const PlanEntry& e) { return not_written.count(&e) == 0; });
    if (n_picture != 0) report(picture_track_line(n_picture));
    if (!p.premiere && n_mono != 0) {
      report("Channels: " + std::to_string(n_mono) +
             " mono source(s) exported as mono (audioChannels=1); stereo/multichannel kept as-is.");
    }
    if (!p.premiere && n_unprobed != 0) {
      report("NOTE: channel layout of " + std::to_string(n_unprobed) +
             " source(s) could not be detected \u2014 exported as stereo; verify on relink.");
    }
    if (p.premiere && n_mono != 0) {
      report("NOTE: " + std::to_string(n_mono) +
             " mono source(s) are delivered as a duplicated stereo pair in Premiere XML \u2014 audio is correct "
             "(centered) but not a true mono track yet. Verify channel routing in Premiere.");
    }
    if (p.premiere && n_multi != 0) {
      report("WARNING: " + std::to_string(n_multi) +
             " multichannel source(s) (>2ch) are flattened to a stereo pair in Premiere XML \u2014 extra channels "
             "are dropped. Use AAF for full multichannel.");
    }
    if (!missing.empty() && !collect) {
      report(missing_media_warning(static_cast<std::int64_t>(missing.size()), "."));
    }
    if (const std::optional<std::string> line =
            muted_line(ft.muted, ft.muted ? n.n_muted_included : n.n_muted, n.n_disabled)) {
      report(*line);
    }
    if (!p.plans.empty() && p.premiere) {
      report(
          "NOTE: Premiere XML does not carry track names \u2014 tracks import with generic names (A1, A2, ...). Use "
          "AAF or FCPXML if the track names matter.");
    } else if (!p.plans.empty() && lost != 0) {
      report("NOTE: " + std::to_string(lost) +
             " track name(s) can't become a Final Cut audio role (non-Latin or leading digit) and import with a "
             "generic role; other names travel lowercased as roles.");
    } else if (!p.plans.empty()) {
      report(
          "NOTE: track names travel as Final Cut audio roles (lowercased, ASCII); Final Cut groups tracks by "
          "role.");
    }
    if (ft.fades && n_nonlinear != 0) report(nonlinear_fades_note(n_nonlinear));
    if (n.n_video_tracks > 1) {
      report("NOTE: " + std::to_string(n.n_video_tracks) +
             " tracks reference only the movie file \u2014 one (the muted one) is carried as the picture track, the "
             "others deliver their sound as audio (no picture on those). Keep just one video track if that isn't "
             "intended.");
    }
    if (n.n_overlap != 0) {
      report(overlap_note(n.n_overlap, "positions stay exact."));
    }
    if (n_empty != 0) {
      report("NOTE: " + std::to_string(n_empty) + " empty named track(s) are not carried in " +
             (p.premiere ? "Premiere XML" : "FCPXML") + " \u2014 the AAF export keeps empty tracks in the layout.");
    }
    report(extra);
    report("Export: " + std::to_string(n_out_clips) + " clip(s) on " + std::to_string(p.plans.size()) +
           " track(s), " + fmt_g(p.bpm) + " BPM, " + acc_txt + " -> " + utf8::from_path(out_path_arg));
    if (n_stretched != 0) {
      report("WARNING: " + std::to_string(n_stretched) +
             " clip(s) are time-stretched. They start at the right place in their media but play it at its own "
             "speed, so the timing inside them will differ from Live. Please consolidate these clips in Ableton (" +
             std::string(CONSOLIDATE_KEYS) + ") before exporting.");
    }
    if (n_looped != 0) {
      report(looped_warning(n_looped));
    }

    // 7. Report file.
    save_export_report(report, fs::absolute(out_path).parent_path(), seq_name, als_path, out_path_arg);
    return n_out_clips;
  } catch (...) {
    // An export that did not deliver takes back what it made and nothing
    // else; once the document stands, its media stay with it.
    if (!delivered) {
      if (collection) collection->undo();
      std::error_code ec;
      if (made_bundle) fs::remove_all(*made_bundle, ec);
    }
    throw;
  }
}

std::int64_t set_export_to_xml(const fs::path& als_path, const fs::path& out_path_arg, std::string_view fmt,
                               const ExportOptions& options) {
  return at_boundary([&] { return export_to_xml(als_path, out_path_arg, fmt, options); });
}

}  // namespace velmora
