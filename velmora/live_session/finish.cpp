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
std::int64_t least_free_clip_id(const SetDocument& set) {
  std::int64_t least = 1;
  for (const auto& [events, clips] : set.clip_lists) {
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
std::string no_pan_line(const ImportRequest& request, const TimelineIntake& timeline) {
  if (request.src_ext != ".aaf") return "Pan: no pan data in the source timeline.";
  if (timeline.producer.find("Resolve") != std::string::npos) {
    return "Pan: no pan data in this AAF. (DaVinci Resolve does not export pan \u2014 a known Resolve limitation; "
           "Nuendo/Pro Tools AAFs carry it.)";
  }
  if (!timeline.producer.empty()) {
    return "Pan: no pan data in this AAF (written by " + printable(timeline.producer) + ").";
  }
  return "Pan: no pan data in this AAF.";
}

// A count as the report writes it.
std::string number(std::size_t v) { return std::to_string(v); }

// The pointee ids the tracks took: the set's next free one follows them.
void close_pointee_ids(SetDocument& set) {
  if (set.np_el) set.np_el.attribute("Value").set_value(std::to_string(set.next_id).c_str());
}

// The timeline's markers as locators, and where the timeline starts.
void write_locators_and_start(const ImportRequest& request, const TimelineIntake& timeline, SetDocument& set,
                              ImportReport& report) {
  if (request.features.markers) {
    const std::size_t n_markers =
        write_als_locators(set.root, timeline.markers, request.tempo.to_double(), true, least_free_clip_id(set));
    report.add("Markers: " + number(n_markers) + " timeline marker(s) imported as locators.");
  }

  if (timeline.origin && write_set_origin(set.root, *timeline.origin)) {
    report.add("Timeline start: " + timecode_text(timeline.origin->start_frame, timeline.origin->rate) + ", " +
               rate_text(timeline.origin->rate) +
               " \u2014 kept in the Main track's info text, so that an export back to the editor starts its "
               "timecode there.");
  }
}

// Gain, level and fades.
void report_levels(const Features& f, const ImportCounts& counts, ImportReport& report) {
  if (f.clip_gain) report.add("Clip gain: " + number(counts.gain) + " clip(s) with gain applied.");
  if (counts.curves_dropped.count > 0) {
    report.add("NOTE: " + number(counts.curves_dropped.count) +
               " clip(s) lost their gain curve because volume automation is off (their constant gain was "
               "applied): " +
               listing(counts.curves_dropped) + ". Turn on volume automation to carry the curves.");
  }
  if (counts.level_clamped.count > 0) {
    report.add("WARNING: " + number(counts.level_clamped.count) +
               " clip(s) are louder than Live's clip gain (up to +24 dB) and track volume (up to +6 dB) can "
               "play; the level above was clamped: " +
               listing(counts.level_clamped) + ".");
  }
  if (f.fades) report.add("Fades: " + number(counts.fades) + " clip(s) with fade(s) applied.");
  if (f.fades && counts.xfades > 0) {
    report.add("Crossfades: " + number(counts.xfades) +
               " clip(s) converted to native Live crossfades (full blend length, no level dip).");
  }
  if (counts.keyframes.count > 0) {
    std::vector<std::string> into;
    if (counts.keyframes.gain) into.emplace_back("clip gain");
    if (counts.keyframes.fades) into.emplace_back("edge fades");
    if (counts.keyframes.envelopes) into.emplace_back("the tracks' volume envelopes");
    std::string where;
    for (std::size_t i = 0; i < into.size(); ++i) {
      where += (i == 0 ? "" : i + 1 == into.size() ? " and " : ", ") + into[i];
    }
    report.add("Volume keyframes: " + number(counts.keyframes.count) + " keyframe(s) mapped to " + where + ".");
  }
}

// Pan, volume automation and colours of the tracks.
void report_mix(const ImportRequest& request, const TimelineIntake& timeline, const ImportCounts& counts,
                ImportReport& report) {
  const Features& f = request.features;
  if (f.pan && counts.pan > 0) {
    report.add("Pan: " + number(counts.pan) + " track(s) with pan applied (static or automation envelope).");
    if (!counts.pan_conflicts.empty()) {
      std::string names;
      for (size_t i = 0; i < counts.pan_conflicts.size(); ++i) names += (i ? ", " : "") + counts.pan_conflicts[i];
      report.add("NOTE: differing clip pans on: " + names +
                 " \u2014 Live only has track pan, the first value was used.");
    }
  } else if (f.pan) {
    report.add(no_pan_line(request, timeline));
  }
  if (f.volume_automation && counts.env > 0) {
    report.add("Volume automation: " + number(counts.env) +
               " track(s) with envelope applied (incl. clip-gain share from the " + request.src_kind + ").");
  }
  if (f.colors && timeline.color_data) {
    report.add("Colors: " + number(counts.colored) + " track(s) + clip colors applied.");
  }
}

// What was done to clips so that Live plays them: relinked, warped or cut,
// given one channel, trimmed where they overlap.
void report_clip_changes(const ImportRequest& request, const ImportCounts& counts, ImportReport& report) {
  if (counts.relinked > 0) {
    report.add("Relink: " + number(counts.relinked) + " clip(s) linked to media found next to the " +
               request.src_kind + " (original paths were from another machine).");
  }
  if (counts.warped > 0) {
    report.add("Speed: " + number(counts.warped) +
               " clip(s) with a speed change play warped, two warp markers holding their media to their place "
               "on the timeline.");
  }
  if (counts.speed_cut.count > 0) {
    report.add("WARNING: " + number(counts.speed_cut.count) +
               " clip(s) have a speed change Live cannot play (reversed or varying speed) and were cut to "
               "their place on the timeline at normal speed: " +
               listing(counts.speed_cut) + ".");
  }
  if (counts.channels > 0) {
    report.add("Channels: " + number(counts.channels) +
               " clip(s) play one channel of a multichannel file \u2014 that channel was extracted to a mono "
               "WAV (Samples/Converted), as Live has no channel selector.");
  }
  if (counts.channel_offline.count > 0) {
    report.add("WARNING: " + number(counts.channel_offline.count) +
               " clip(s) play one channel of a file that could not be found: " + listing(counts.channel_offline) +
               ". Put the file next to the " + request.src_word +
               " and convert again, so that each track gets its own channel.");
  }
  if (counts.channel_missing.count > 0) {
    report.add("WARNING: " + number(counts.channel_missing.count) +
               " clip(s) ask for a channel their file does not have and play all of its channels: " +
               listing(counts.channel_missing) + ".");
  }
  if (counts.channel_failed.count > 0) {
    report.add("WARNING: the one channel that " + number(counts.channel_failed.count) +
               " clip(s) play could not be taken out of their file (MXF and movie files need ffmpeg); they "
               "play all of its channels: " +
               listing(counts.channel_failed) + ".");
  }
  if (counts.multichannel.count > 0) {
    report.add("NOTE: " + number(counts.multichannel.count) +
               " clip(s) play a file of more than two channels on one track; a Live track is stereo, so check "
               "them in Live or give each channel a track of its own in the editor: " +
               listing(counts.multichannel) + ".");
  }
  if (counts.overlaps_trimmed.count > 0) {
    report.add("WARNING: " + number(counts.overlaps_trimmed.count) +
               " clip(s) overlapped the next clip of their track and end where it begins (one that holds the "
               "next plays on after it; two that start together share the stretch they overlap; a Live track "
               "plays one clip at a time): " +
               listing(counts.overlaps_trimmed) + ".");
  }
}

// The picture, the media converted from movies and MXF files, and the clips
// that are left out or offline.
void report_media(const ImportRequest& request, const TimelineIntake& timeline, const ImportCounts& counts,
                  ImportReport& report) {
  if (timeline.video_track) {
    report.add(
        "Video: picture reference track imported (muted \u2014 the image follows in Live's video window; audio "
        "runs on the audio tracks).");
  }
  if (counts.video_extracted > 0) {
    report.add("NOTE: audio was EXTRACTED from a video file for " + number(counts.video_extracted) +
               " clip(s) \u2014 decoded to a separate, video-free WAV (Samples/Converted, inside the project). "
               "Those clips now reference the WAV, not the movie, so Live shows one clean continuous picture "
               "(from the muted video reference track) instead of the movie's frames cutting at every audio "
               "edit.");
  }
  if (counts.video_audio > 0 && counts.video_audio_local == counts.video_audio) {
    report.add("NOTE: " + number(counts.video_audio) +
               " clip(s) take their audio from a video file (.mp4/.mov) \u2014 the file was collected into the "
               "project, so it travels with the session.");
  } else if (counts.video_audio > 0) {
    report.add("NOTE: " + number(counts.video_audio) +
               " clip(s) take their audio from a video file (.mp4/.mov) \u2014 Live loads it, but the video "
               "file must stay reachable at its original path" +
               (request.collect_media ? " (the collect copy did not succeed for it)."
                                      : " (turn on 'Collect media into project' to copy it into the project "
                                        "instead)."));
  }
  if (counts.mxf > 0) {
    report.add("MXF: " + number(counts.mxf) +
               " clip(s) used MXF audio \u2014 converted to WAV automatically (Samples/Converted); Live cannot "
               "read MXF.");
  }
  if (counts.mxf_failed > 0) {
    report.add("WARNING: " + number(counts.mxf_failed) +
               " clip(s) reference MXF audio that could not be converted \u2014 these clips will be offline in "
               "Live. Fix: install ffmpeg, or export WAV audio from your editor (Resolve: 'Render one track "
               "per channel' with WAV).");
  }
  if (counts.impossible > 0) report.add(impossible_clips_note(counts.impossible, request.input));
  if (counts.offline > 0) {
    report.add("WARNING: " + number(counts.offline) +
               " clip(s) reference audio that could not be found \u2014 these clips will be offline in Live. "
               "Put the source files next to the " +
               request.src_word + " (same file names) so they relink, then convert again.");
  }
  if (counts.offline_picture > 0) {
    report.add("WARNING: " + number(counts.offline_picture) +
               " picture clip(s) of the video reference track reference video that could not be found \u2014 "
               "they will be offline in Live.");
  }
}

// The media copied into the project, when that was asked for.
void report_collection(const ImportRequest& request, const MediaWork& media, const ImportCounts& counts,
                       ImportReport& report) {
  if (!request.collect_media) return;
  std::size_t n_coll = 0;
  std::size_t n_coll_fail = 0;
  for (const auto& [source, copy] : media.collect_cache) ++(copy ? n_coll : n_coll_fail);
  if (n_coll > 0) {
    report.add("Media: " + number(n_coll) + " referenced media file(s) (" +
               fmt_f1(static_cast<double>(media.collect_bytes) / 1000000.0) +
               " MB) collected into Samples/Imported \u2014 the project folder is self-contained.");
  }
  if (n_coll_fail > 0) {
    report.add("WARNING: " + number(n_coll_fail) +
               " file(s) could not be collected (missing or unreadable) \u2014 those clips still reference "
               "their original location. If macOS asked about folder access and it was declined, allow it "
               "under System Settings -> Privacy & Security -> Files and Folders and convert again.");
  }
  if (n_coll == 0 && n_coll_fail == 0 && (counts.offline > 0 || counts.offline_picture > 0 || counts.mxf_failed > 0)) {
    report.add(
        "NOTE: 'Collect media into project' was on, but the clips flagged offline above could not be copied "
        "\u2014 their source media is not reachable. No media folder was created for them.");
  }
}

// Saves the set at its name, which an import never replaces: a set that
// appeared there while it ran (another import into the same place) keeps
// it, and this one fails.
void save_set(const ImportRequest& request, const SetDocument& set, const std::vector<CopiesInside>& clips,
              MadeOnDisk& made) {
  std::filesystem::create_directories(request.out_dir);
  emit_progress({"Saving the Live Set"});
  if (!save_new_als(set.root, request.out_als, clips)) {
    throw FatalInputError("The Live Set " + printable_path(request.out_als) +
                          " appeared while this import ran; it was kept, and this import was not saved. Choose "
                          "another name.");
  }
  made.files.push_back(request.out_als);
}

// The self-check runs the validator's rules over the tree just written:
// the serialiser writes it byte for byte with the declaration line and the
// final line feed, so reading the set back (seconds and a second tree of
// the same size for a large edit) would only repeat the same checks.
std::vector<std::string> check_set(const TimelineIntake& timeline, const SetDocument& set,
                                   const std::vector<CopiesInside>& clips) {
  std::set<int> muted_ok;
  if (timeline.video_track) muted_ok.insert(0);
  for (std::size_t ti = 0; ti < timeline.tracks.size(); ++ti) {
    if (timeline.tracks[ti].muted) muted_ok.insert(static_cast<int>(ti));
  }
  emit_progress({"Checking the Live Set"});
  return validate_tree(set.root, true, muted_ok, clips);
}

// The saved set's tree and clips are not needed again.
void release_set(SetDocument& set) {
  set.clip_lists.clear();
  set.clip_pattern.reset();
  set.doc.reset();
  set.root = set.tracks_el = set.np_el = set.donor_track = set.donor_clip = pugi::xml_node();
}

// Live's project-info folder: made by this import only when it makes it,
// as another import's folder is not this one's to take back.
void make_project_info_folder(const ImportRequest& request, MadeOnDisk& made) {
  const std::filesystem::path info = request.out_dir / "Ableton Project Info";
  std::error_code ec;
  if (std::filesystem::create_directories(info, ec)) made.folders.push_back(info);
}

// The self-check's findings and what the new set holds.
void report_session(const std::vector<std::string>& problems, const ImportRequest& request,
                    const TimelineIntake& timeline, const ImportCounts& counts, ImportReport& report) {
  for (const std::string& problem : problems) report.add("WARNING: self-check: " + problem);
  report.add("New session: " + number(counts.clips) + " clip(s) on " + number(timeline.tracks.size()) +
             " track(s), " + tempo_text(request.bpm) + " BPM -> " + utf8::from_path(request.out_als));
  report.add(
      "Note: the new session contains no devices or mixer presets. Live re-analyzes the audio files on first open.");
}

// The report file beside the set.
void write_report_file(const ImportRequest& request, const ImportReport& report) {
  const std::string stem = utf8::from_path(request.out_als.stem());
  emit_progress({"Writing the report"});
  if (const auto saved = save_report(request.out_dir, stem, "import", utf8::from_path(request.input),
                                     utf8::from_path(request.out_als), report.lines)) {
    emit("Report: " + utf8::from_path(saved->filename()));
  }
}

}  // namespace

std::size_t finish_session(ImportRun& run) {
  const ImportRequest& request = run.request;
  close_pointee_ids(run.set);
  write_locators_and_start(request, run.timeline, run.set, run.report);
  report_levels(request.features, run.counts, run.report);
  report_mix(request, run.timeline, run.counts, run.report);
  report_clip_changes(request, run.counts, run.report);
  report_media(request, run.timeline, run.counts, run.report);
  report_collection(request, run.media, run.counts, run.report);
  const std::vector<CopiesInside> clips = run.set.clips_inside();
  save_set(request, run.set, clips, run.made);
  // The set refers to what the import made: a kill from here on leaves it.
  if (run.journal) run.journal->keep_placed();
  const std::vector<std::string> problems = check_set(run.timeline, run.set, clips);
  release_set(run.set);
  make_project_info_folder(request, run.made);
  report_session(problems, request, run.timeline, run.counts, run.report);
  write_report_file(request, run.report);
  return run.counts.clips;
}

}  // namespace velmora::live_session_internal
