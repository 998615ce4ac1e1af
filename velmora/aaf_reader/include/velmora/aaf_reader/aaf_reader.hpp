// Reading an AAF composition's sound tracks and picture track into the
// timeline model (velmora/timeline).
#pragma once

#include "velmora_aaf_reader_export.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "velmora/core/core.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

// ---------------------------------------------------------------------------
// Reading AAF files. Each opens the file read-only and closes it before it
// returns. A file that cannot be opened or is no AAF file ends the call with
// the AAF layer's sentence, as FatalInputError for a damaged file (not an AAF
// file, truncated, corrupt) and as Error otherwise.

// The composition a file's timeline lives in, by the one rule every AAF
// reader uses: of the CompositionMobs in stored order, the first whose usage
// is Usage_TopLevel, else the first of all; a null Object when there is none.
VELMORA_AAF_READER_EXPORT aaf::Object choose_composition(const aaf::File& file);

// The media key of the clips that play the file source mob `file_mob`: what
// an import looks up the audio extracted from that mob by.
VELMORA_AAF_READER_EXPORT MediaKey media_key(const aaf::MobId& file_mob);

// The sound tracks of the composition: one track per sound slot that yields
// a clip, in slot order, crossfades folded. A track is named after its slot,
// or after the editor's track number (A1, A2 ...) when the slot has no name.
// A file without a composition is a FatalInputError "No timeline
// (CompositionMob) found in the AAF.". Clips at impossible times are left
// out (drop_impossible_clips); `notes`, when given, receives the report line
// that says so.
VELMORA_AAF_READER_EXPORT std::vector<TimelineTrack> read_aaf_timeline(const std::filesystem::path& aaf_path,
                                             std::vector<std::string>* notes = nullptr);

// The clips of the composition's first picture track that yields clips with
// a media path (only those clips, and only those at possible times); empty
// when there is none.
VELMORA_AAF_READER_EXPORT std::vector<TimelineClip> read_aaf_video(const std::filesystem::path& aaf_path);

// The same over a file the caller has opened (an import reads everything it
// needs from one opening).
VELMORA_AAF_READER_EXPORT std::vector<TimelineTrack> read_aaf_timeline(const aaf::File& file, std::vector<std::string>* notes = nullptr);

// The tracks with what an import report says about them.
struct VELMORA_AAF_READER_EXPORT AafTimeline {
  std::vector<TimelineTrack> tracks;
  // Sound clips the editor muted: a selector that plays nothing where its
  // alternates hold clips. They are not imported.
  std::size_t muted_clips = 0;
  // The product that last wrote the file, from its identification; empty
  // when the file names none.
  std::string producer;
};
VELMORA_AAF_READER_EXPORT AafTimeline read_aaf_timeline_details(const aaf::File& file, std::vector<std::string>* notes = nullptr);
VELMORA_AAF_READER_EXPORT std::vector<TimelineClip> read_aaf_video(const aaf::File& file);

// Where the composition's timeline starts: the Start of its timecode track
// (a timeline slot whose segment, or the first component of it, is a
// Timecode; the one on physical track 1 before others) at that timecode's
// frames a second and counting, NTSC when the slot's edit rate lies below
// them (30000/1001 at 30). nullopt when there is none, or it cannot be read
// as a timecode (a rate without drop-frame counting marked drop-frame, a
// negative start): the export side then starts where it always does.
VELMORA_AAF_READER_EXPORT std::optional<TimelineOrigin> read_aaf_origin(const aaf::File& file);
VELMORA_AAF_READER_EXPORT std::optional<TimelineOrigin> read_aaf_origin(const std::filesystem::path& aaf_path);

}  // namespace velmora
