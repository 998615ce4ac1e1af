// Finishing an import: pointee ids, locators, the summary, saving, Live's
// project-info folder, the self-check and the report.

#include <limits>
#include <system_error>

#include "platform/utf8/utf8.hpp"
#include "velmora/live_session/internal.hpp"
#include "velmora/validate/validate.hpp"

namespace velmora::live_session_internal {
namespace {

// One past the largest whole-number Id the clips carry (their own and those
// of the elements within them), which the locators' ids stay clear of as if
// the clips were elements of the tree.
std::int64_t least_free_clip_id(const ImportRun& run) {
  std::int64_t least = 1;
  for (const auto& [events, clips] : run.clip_lists) {
    std::vector<pugi::xml_attribute> ids;
    for_each_element(clips.pattern(), [&](pugi::xml_node el) {
      if (const pugi::xml_attribute id = el.attribute("Id")) ids.push_back(id);
    });
    for (std::size_t i = 0; i < clips.size(); ++i) {
      for (const pugi::xml_attribute id : ids) {
        const std::optional<std::int64_t> value = parse_whole(clips.value(i, id));
        if (value && *value < std::numeric_limits<std::int64_t>::max() && *value + 1 > least) least = *value + 1;
      }
    }
  }
  return least;
}

// The clips a report line names: the first ten, then how many more.
std::string listing(const ClipListing& l) {
  std::string out;
  for (std::size_t i = 0; i < l.shown.size(); ++i) out += (i ? ", " : "") + l.shown[i];
  if (l.count > l.shown.size()) out += " and " + std::to_string(l.count - l.shown.size()) + " more";
  return out;
}

// The pan line when no clip carries pan: an AAF file's producer named where
// it is known (Resolve writes no pan at all).
std::string no_pan_line(const ImportRun& run) {
  if (run.request.src_ext != ".aaf") return "Pan: no pan data in the source timeline.";
  if (run.producer.find("Resolve") != std::string::npos) {
    return "Pan: no pan data in this AAF. (DaVinci Resolve does not export pan \u2014 a known Resolve limitation; "
           "Nuendo/Pro Tools AAFs carry it.)";
  }
  if (!run.producer.empty()) return "Pan: no pan data in this AAF (written by " + printable(run.producer) + ").";
  return "Pan: no pan data in this AAF.";
}

// A count as the report writes it.
std::string number(std::size_t v) { return std::to_string(v); }

// The pointee ids the tracks took: the set's next free one follows them.
void close_pointee_ids(ImportRun& run) {
  if (run.np_el) run.np_el.attribute("Value").set_value(std::to_string(run.next_id).c_str());
}

// The timeline's markers as locators, and where the timeline starts.
void write_locators_and_start(ImportRun& run) {
  if (run.request.features.markers) {
    const std::size_t n_markers =
        write_als_locators(run.root, run.markers, run.request.tempo.to_double(), true, least_free_clip_id(run));
    run.report.add("Markers: " + number(n_markers) + " timeline marker(s) imported as locators.");
  }

  if (run.origin && write_set_origin(run.root, *run.origin)) {
    run.report.add("Timeline start: " + timecode_text(run.origin->start_frame, run.origin->rate) + ", " +
                   rate_text(run.origin->rate) +
                   " \u2014 kept in the Main track's info text, so that an export back to the editor starts its "
                   "timecode there.");
  }
}

// Gain, level and fades.
void report_levels(ImportRun& run) {
  const Features& f = run.request.features;
  const ImportCounts& c = run.counts;
  if (f.clip_gain) run.report.add("Clip gain: " + number(c.gain) + " clip(s) with gain applied.");
  if (c.curves_dropped.count > 0) {
    run.report.add("NOTE: " + number(c.curves_dropped.count) +
                   " clip(s) lost their gain curve because volume automation is off (their constant gain was "
                   "applied): " +
                   listing(c.curves_dropped) + ". Turn on volume automation to carry the curves.");
  }
  if (c.level_clamped.count > 0) {
    run.report.add("WARNING: " + number(c.level_clamped.count) +
                   " clip(s) are louder than Live's clip gain (up to +24 dB) and track volume (up to +6 dB) can "
                   "play; the level above was clamped: " +
                   listing(c.level_clamped) + ".");
  }
  if (f.fades) run.report.add("Fades: " + number(c.fades) + " clip(s) with fade(s) applied.");
  if (f.fades && c.xfades > 0) {
    run.report.add("Crossfades: " + number(c.xfades) +
                   " clip(s) converted to native Live crossfades (full blend length, no level dip).");
  }
}

// Pan, volume automation and colours of the tracks.
void report_mix(ImportRun& run) {
  const Features& f = run.request.features;
  const ImportCounts& c = run.counts;
  if (f.pan && c.pan > 0) {
    run.report.add("Pan: " + number(c.pan) + " track(s) with pan applied (static or automation envelope).");
    if (!c.pan_conflicts.empty()) {
      std::string names;
      for (size_t i = 0; i < c.pan_conflicts.size(); ++i) names += (i ? ", " : "") + c.pan_conflicts[i];
      run.report.add("NOTE: differing clip pans on: " + names +
                     " \u2014 Live only has track pan, the first value was used.");
    }
  } else if (f.pan) {
    run.report.add(no_pan_line(run));
  }
  if (f.volume_automation && c.env > 0) {
    run.report.add("Volume automation: " + number(c.env) +
                   " track(s) with envelope applied (incl. clip-gain share from the AAF).");
  }
  if (f.colors && run.color_data) {
    run.report.add("Colors: " + number(c.colored) + " track(s) + clip colors applied.");
  }
}

// What was done to clips so that Live plays them: relinked, warped or cut,
// given one channel, trimmed where they overlap.
void report_clip_changes(ImportRun& run) {
  const ImportCounts& c = run.counts;
  if (c.relinked > 0) {
    run.report.add("Relink: " + number(c.relinked) + " clip(s) linked to media found next to the " +
                   run.request.src_kind + " (original paths were from another machine).");
  }
  if (c.warped > 0) {
    run.report.add("Speed: " + number(c.warped) +
                   " clip(s) with a speed change play warped, two warp markers holding their media to their place "
                   "on the timeline.");
  }
  if (c.speed_cut.count > 0) {
    run.report.add("WARNING: " + number(c.speed_cut.count) +
                   " clip(s) have a speed change Live cannot play (reversed or varying speed) and were cut to "
                   "their place on the timeline at normal speed: " +
                   listing(c.speed_cut) + ".");
  }
  if (c.channels > 0) {
    run.report.add("Channels: " + number(c.channels) +
                   " clip(s) play one channel of a multichannel file \u2014 that channel was extracted to a mono "
                   "WAV (Samples/Converted), as Live has no channel selector.");
  }
  if (c.channel_offline.count > 0) {
    run.report.add("WARNING: " + number(c.channel_offline.count) +
                   " clip(s) play one channel of a file that could not be found: " + listing(c.channel_offline) +
                   ". Put the file next to the " + run.request.src_word +
                   " and convert again, so that each track gets its own channel.");
  }
  if (c.channel_missing.count > 0) {
    run.report.add("WARNING: " + number(c.channel_missing.count) +
                   " clip(s) ask for a channel their file does not have and play all of its channels: " +
                   listing(c.channel_missing) + ".");
  }
  if (c.channel_failed.count > 0) {
    run.report.add("WARNING: the one channel that " + number(c.channel_failed.count) +
                   " clip(s) play could not be taken out of their file (MXF and movie files need ffmpeg); they "
                   "play all of its channels: " +
                   listing(c.channel_failed) + ".");
  }
  if (c.multichannel.count > 0) {
    run.report.add("NOTE: " + number(c.multichannel.count) +
                   " clip(s) play a file of more than two channels on one track; a Live track is stereo, so check "
                   "them in Live or give each channel a track of its own in the editor: " +
                   listing(c.multichannel) + ".");
  }
  if (c.overlaps_trimmed.count > 0) {
    run.report.add("WARNING: " + number(c.overlaps_trimmed.count) +
                   " clip(s) overlapped the next clip of their track and end where it begins (one that holds the "
                   "next plays on after it; two that start together share the stretch they overlap; a Live track "
                   "plays one clip at a time): " +
                   listing(c.overlaps_trimmed) + ".");
  }
}

// The picture, the media converted from movies and MXF files, and the clips
// that are left out or offline.
void report_media(ImportRun& run) {
  const ImportCounts& c = run.counts;
  if (run.video_track) {
    run.report.add(
        "Video: picture reference track imported (muted \u2014 the image follows in Live's video window; audio "
        "runs on the audio tracks).");
  }
  if (c.video_extracted > 0) {
    run.report.add("NOTE: audio was EXTRACTED from a video file for " + number(c.video_extracted) +
                   " clip(s) \u2014 decoded to a separate, video-free WAV (Samples/Converted, inside the project). "
                   "Those clips now reference the WAV, not the movie, so Live shows one clean continuous picture "
                   "(from the muted video reference track) instead of the movie's frames cutting at every audio "
                   "edit.");
  }
  if (c.video_audio > 0 && c.video_audio_local == c.video_audio) {
    run.report.add("NOTE: " + number(c.video_audio) +
                   " clip(s) take their audio from a video file (.mp4/.mov) \u2014 the file was collected into the "
                   "project, so it travels with the session.");
  } else if (c.video_audio > 0) {
    run.report.add("NOTE: " + number(c.video_audio) +
                   " clip(s) take their audio from a video file (.mp4/.mov) \u2014 Live loads it, but the video "
                   "file must stay reachable at its original path" +
                   (run.request.collect_media ? " (the collect copy did not succeed for it)."
                                      : " (turn on 'Collect media into project' to copy it into the project "
                                        "instead)."));
  }
  if (c.mxf > 0) {
    run.report.add("MXF: " + number(c.mxf) +
                   " clip(s) used MXF audio \u2014 converted to WAV automatically (Samples/Converted); Live cannot "
                   "read MXF.");
  }
  if (c.mxf_failed > 0) {
    run.report.add("WARNING: " + number(c.mxf_failed) +
                   " clip(s) reference MXF audio that could not be converted \u2014 these clips will be offline in "
                   "Live. Fix: install ffmpeg, or export WAV audio from your editor (Resolve: 'Render one track "
                   "per channel' with WAV).");
  }
  if (c.impossible > 0) run.report.add(impossible_clips_note(c.impossible, run.request.input));
  if (c.offline > 0) {
    run.report.add("WARNING: " + number(c.offline) +
                   " clip(s) reference audio that could not be found \u2014 these clips will be offline in Live. "
                   "Put the source files next to the " +
                   run.request.src_word + " (same file names) so they relink, then convert again.");
  }
  if (c.offline_picture > 0) {
    run.report.add("WARNING: " + number(c.offline_picture) +
                   " picture clip(s) of the video reference track reference video that could not be found \u2014 "
                   "they will be offline in Live.");
  }
}

// The media copied into the project, when that was asked for.
void report_collection(ImportRun& run) {
  if (!run.request.collect_media) return;
  const ImportCounts& c = run.counts;
  std::size_t n_coll = 0;
  std::size_t n_coll_fail = 0;
  for (const auto& [source, copy] : run.media.collect_cache) ++(copy ? n_coll : n_coll_fail);
  if (n_coll > 0) {
    run.report.add("Media: " + number(n_coll) + " referenced media file(s) (" +
                   fmt_f1(static_cast<double>(run.media.collect_bytes) / 1000000.0) +
                   " MB) collected into Samples/Imported \u2014 the project folder is self-contained.");
  }
  if (n_coll_fail > 0) {
    run.report.add("WARNING: " + number(n_coll_fail) +
                   " file(s) could not be collected (missing or unreadable) \u2014 those clips still reference "
                   "their original location. If macOS asked about folder access and it was declined, allow it "
                   "under System Settings -> Privacy & Security -> Files and Folders and convert again.");
  }
  if (n_coll == 0 && n_coll_fail == 0 && (c.offline > 0 || c.offline_picture > 0 || c.mxf_failed > 0)) {
    run.report.add(
        "NOTE: 'Collect media into project' was on, but the clips flagged offline above could not be copied "
        "\u2014 their source media is not reachable. No media folder was created for them.");
  }
}

// Saves the set at its name, which an import never replaces: a set that
// appeared there while it ran (another import into the same place) keeps
// it, and this one fails.
void save_set(ImportRun& run, const std::vector<CopiesInside>& clips) {
  std::filesystem::create_directories(run.request.out_dir);
  emit_progress({"Saving the Live Set"});
  if (!save_new_als(run.root, run.request.out_als, clips)) {
    throw FatalInputError("The Live Set " + printable_path(run.request.out_als) +
                          " appeared while this import ran; it was kept, and this import was not saved. Choose "
                          "another name.");
  }
  run.made.files.push_back(run.request.out_als);
}

// The self-check runs the validator's rules over the tree just written:
// the serialiser writes it byte for byte with the declaration line and the
// final line feed, so reading the set back (seconds and a second tree of
// the same size for a large edit) would only repeat the same checks.
std::vector<std::string> check_set(const ImportRun& run, const std::vector<CopiesInside>& clips) {
  std::set<int> muted_ok;
  if (run.video_track) muted_ok.insert(0);
  for (std::size_t ti = 0; ti < run.tracks.size(); ++ti) {
    if (run.tracks[ti].muted) muted_ok.insert(static_cast<int>(ti));
  }
  emit_progress({"Checking the Live Set"});
  return validate_tree(run.root, true, muted_ok, clips);
}

// The saved set's tree and clips are not needed again.
void release_set(ImportRun& run) {
  run.clip_lists.clear();
  run.clip_pattern.reset();
  run.doc.reset();
  run.root = run.tracks_el = run.np_el = run.donor_track = run.donor_clip = pugi::xml_node();
}

// Live's project-info folder: made by this import only when it makes it,
// as another import's folder is not this one's to take back.
void make_project_info_folder(ImportRun& run) {
  const std::filesystem::path info = run.request.out_dir / "Ableton Project Info";
  std::error_code ec;
  if (std::filesystem::create_directories(info, ec)) run.made.folders.push_back(info);
}

// The self-check's findings and what the new set holds.
void report_session(ImportRun& run, const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) run.report.add("WARNING: self-check: " + problem);
  run.report.add("New session: " + number(run.counts.clips) + " clip(s) on " + number(run.tracks.size()) +
                 " track(s), " + tempo_text(run.request.bpm) + " BPM -> " + utf8::from_path(run.request.out_als));
  run.report.add(
      "Note: the new session contains no devices or mixer presets. Live re-analyzes the audio files on first open.");
}

// The report file beside the set.
void write_report_file(const ImportRun& run) {
  const std::string stem = utf8::from_path(run.request.out_als.stem());
  emit_progress({"Writing the report"});
  if (const auto report = save_report(run.request.out_dir, stem, "import", utf8::from_path(run.request.input),
                                      utf8::from_path(run.request.out_als), run.report.lines)) {
    emit("Report: " + utf8::from_path(report->filename()));
  }
}

}  // namespace

std::size_t finish_session(ImportRun& run) {
  close_pointee_ids(run);
  write_locators_and_start(run);
  report_levels(run);
  report_mix(run);
  report_clip_changes(run);
  report_media(run);
  report_collection(run);
  const std::vector<CopiesInside> clips = run.clips_inside();
  save_set(run, clips);
  const std::vector<std::string> problems = check_set(run, clips);
  release_set(run);
  make_project_info_folder(run);
  report_session(run, problems);
  write_report_file(run);
  return run.counts.clips;
}

}  // namespace velmora::live_session_internal
