// One arrangement audio clip per timeline clip: a copy of the template's
// donor clip with its position, name, colour, gain, fades, loop region and
// file reference.
#include <cmath>
#include <system_error>

#include "platform/utf8/utf8.hpp"
#include "velmora/live_session/internal.hpp"

namespace velmora::live_session_internal {
namespace {

namespace fs = std::filesystem;

// A clip being written: an element of the donor clip, whose values are set
// in the clip's copy of it.
struct ClipOut {
  SetDocument* document = nullptr;
  ElementCopies* copies = nullptr;
  pugi::xml_node el;
  ClipOut child(std::string_view tag) const { return {document, copies, document->in_donor(el, tag)}; }
  explicit operator bool() const { return static_cast<bool>(el); }
};

ClipOut find_path(const ClipOut& out, std::string_view path) { return out.child(path); }

void set_attr(const ClipOut& out, const char* name, const std::string& value) {
  const pugi::xml_attribute attr = out.el.attribute(name);
  if (!attr) throw Error(std::string("The session template's audio clip has no ") + name + " attribute.");
  out.copies->set(attr, value);
}

bool set_val(const ClipOut& out, std::string_view tag, std::string_view value) {
  const pugi::xml_node el = out.document->in_donor(out.el, tag);
  if (!el) return false;
  const pugi::xml_attribute attr = el.attribute("Value");
  if (!attr) throw Error("The session template's audio clip has no value in " + std::string(tag) + ".");
  out.copies->set(attr, value);
  return true;
}

}  // namespace

pugi::xml_node SetDocument::in_donor(pugi::xml_node el, std::string_view path) {
  if (!el) return el;
  auto& known = donor_found[el.internal_object()];
  if (const auto hit = known.find(path); hit != known.end()) return hit->second;
  return known.emplace(std::string(path), velmora::find_path(el, path)).first->second;
}

std::vector<CopiesInside> SetDocument::clips_inside() const {
  std::vector<CopiesInside> inside;
  for (const auto& [events, clips] : clip_lists) inside.push_back({events, &clips});
  return inside;
}

const MediaWork::ClipFileFacts& MediaWork::file_facts(const std::string& src, const fs::path& out_dir) {
  for (const std::optional<ClipFileFacts>& known : last_files) {
    if (known && known->src == src) return *known;
  }
  ClipFileFacts facts;
  facts.src = src;
  std::error_code ec;
  facts.present = !src.empty() && fs::exists(utf8::to_path(src), ec);
  if (!src.empty()) facts.ref = relative_file_ref(utf8::to_path(src), out_dir);
  last_file_slot = (last_file_slot + 1) % last_files.size();
  last_files[last_file_slot] = std::move(facts);
  return *last_files[last_file_slot];
}

std::string drive_of(std::string_view path) {
  if (is_network_path(path)) {
    std::string drive = "//";
    drive += ascii_lower(file_url_parts(path).host);
    return drive;
  }
  if (is_windows_absolute(path)) return ascii_lower(path.substr(0, 2));
  return {};
}

std::pair<std::string, std::string> relative_file_ref(const fs::path& src, const fs::path& out_dir) {
  // No relative path leads to another drive or server, nor to a drive path
  // from a timeline made on Windows where there are no drives: "../D:/a.wav"
  // would name a folder "D:".
  const std::string src_drive = drive_of(utf8::from_path(src));
  if (!src_drive.empty() && src_drive != drive_of(generic_media_path(fs::absolute(out_dir)))) return {"0", ""};
  const fs::path a = fs::absolute(src).lexically_normal();
  const fs::path b = fs::absolute(out_dir).lexically_normal();
  // Another drive (Windows) gives no relative path at all.
  const std::optional<fs::path> rel =
      a.root_name() == b.root_name() ? std::optional<fs::path>(a.lexically_relative(b)) : std::nullopt;
  const std::string rel_text = rel && !rel->empty() ? utf8::generic_from_path(*rel) : std::string();
  if (rel && !rel->empty() && !rel_text.starts_with("..")) return {"3", rel_text};

  // Folders as "/"-separated text without a closing "/": "/Volumes/" and
  // "/Volumes" are the same folder, and so are "C:/" and "C:".
  const auto folder_text = [](const fs::path& folder) {
    std::string text = utf8::generic_from_path(folder);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  std::string common = "/";
  if (a.root_name() == b.root_name()) {
    fs::path c;
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end() && ib != b.end() && *ia == *ib; ++ia, ++ib) c /= *ia;
    if (!c.empty()) common = folder_text(c);
  }
  // Sharing only the root ("/", or a Windows drive's "C:/") is sharing nothing.
  if (!rel || rel->empty() || common == "/" || common == folder_text(a.root_path()) || common == "/Volumes")
    return {"0", ""};
  return {"1", rel_text};
}

bool fades_out_into_crossfade(const std::vector<TimelineClip>& clips, std::size_t position) {
  if (position + 1 >= clips.size()) return false;
  const TimelineClip& clip = clips[position];
  const TimelineClip& next = clips[position + 1];
  return clip.from_crossfade && next.from_crossfade && next.xfade_pre_sec > Rational(0) &&
         next.start_sec == clip.start_sec + clip.dur_sec;
}

namespace {

// Live's warp modes: Re-Pitch plays the media faster and higher like a tape;
// Complex keeps its pitch.
constexpr const char* WARP_REPITCH = "3";
constexpr const char* WARP_COMPLEX = "4";

// The two warp markers of the donor clip, in order.
std::pair<pugi::xml_node, pugi::xml_node> donor_warp_markers(pugi::xml_node donor_clip) {
  pugi::xml_node first = donor_clip.child("WarpMarkers").child("WarpMarker");
  pugi::xml_node second = first ? first.next_sibling("WarpMarker") : pugi::xml_node();
  return {first, second};
}

}  // namespace

ClipLevelsWritten build_clip(ImportRun& run, ElementCopies& clips, std::size_t& cid, const TimelineClip& clip,
                             const std::string& src, std::size_t position,
                             const std::vector<std::string>* track_colors, bool crossfade_out, bool picture) {
  ClipLevelsWritten written;
  const Features& f = run.request.features;
  const Rational b_per_s = run.request.tempo / Rational(60);
  const Rational start_b = clip.start_sec * b_per_s;
  const Rational len_b = clip.dur_sec * b_per_s;
  const Rational end_b = start_b + len_b;
  // A clip that plays its media faster or slower is warped: two warp
  // markers pin the media it plays to its stretch of the timeline. Its loop
  // and fades then count in beats of the clip.
  const auto [marker_a, marker_b] = donor_warp_markers(run.set.donor_clip);
  const bool warped = clip.speed && clip.speed->ratio && marker_a && marker_b;

  clips.add_copy();
  const ClipOut el{&run.set, &clips, run.set.donor_clip};
  set_attr(el, "Id", std::to_string(cid));
  set_attr(el, "Time", fmt_beats(start_b));
  ++cid;
  set_val(el, "CurrentStart", fmt_beats(start_b));
  set_val(el, "CurrentEnd", fmt_beats(end_b));
  set_val(el, "IsWarped", warped ? "true" : "false");
  set_val(el, "FreezeStart", "0");
  set_val(el, "FreezeEnd", "0");

  if (const ClipOut name = el.child("Name")) {
    std::string text;
    if (clip.name && !clip.name->empty()) {
      text = *clip.name;
    } else if (!src.empty()) {
      text = utf8::from_path(utf8::to_path(src).filename());
    } else {
      text = "clip_" + std::to_string(cid);
    }
    set_attr(name, "Value", text);
  }

  // "0" marks a clip without colour in the record, not Live's colour 0.
  if (track_colors && position < track_colors->size() && (*track_colors)[position] != "0") {
    set_val(el, "Color", (*track_colors)[position]);  // as apply_clip_color
  }

  // Only a gain that changes the level counts as applied.
  if (f.clip_gain && clip.gain && set_val(el, "SampleVolume", fmt_g10(*clip.gain)) &&
      std::fabs(*clip.gain - 1.0) > 1e-6) {
    ++run.counts.gain;
    written.gain = true;
  }

  // A warped clip's fades are beats of the clip, an unwarped one's seconds.
  const auto fade_length = [&](const Rational& sec) {
    return fmt_g10(warped ? (sec * b_per_s).to_double() : sec.to_double());
  };
  const double xpre = f.crossfades ? clip.xfade_pre_sec.to_double() : 0.0;
  const bool fade_in = clip.fade_in_sec > Rational(0);
  // With crossfades off the edit is a cut: the earlier clip does not fade
  // out into it (the later clip starts hard, without its pre-roll).
  const bool fade_out = clip.fade_out_sec > Rational(0) && (f.crossfades || !crossfade_out);
  // The picture reference track's dissolves are the picture's, not sound.
  if (f.fades && !picture && (fade_in || fade_out || xpre > 0.0)) {
    if (const ClipOut fades = el.child("Fades")) {
      if (fade_in) {
        set_val(fades, "FadeInLength", fade_length(clip.fade_in_sec));
        set_val(fades, "IsDefaultFadeIn", "false");
      }
      if (fade_out) {
        set_val(fades, "FadeOutLength", fade_length(clip.fade_out_sec));
        set_val(fades, "IsDefaultFadeOut", "false");
      }
      if (xpre > 0.0) {
        set_val(fades, "CrossfadeInState", "1");
        set_val(fades, "IsDefaultFadeIn", "false");
      }
      ++run.counts.fades;
      if (clip.from_crossfade) ++run.counts.xfades;
      written.fades = true;
    }
  }

  if (warped) {
    // The clip's beat 0 is the media where its material begins (its
    // pre-roll included); the second marker is the media its timeline
    // stretch ends on, `ratio` seconds of media per second of timeline.
    const Rational& ratio = *clip.speed->ratio;
    const Rational pre = f.crossfades ? clip.xfade_pre_sec : Rational(0);
    const Rational post = f.crossfades ? clip.xfade_post_sec : Rational(0);
    const Rational media_start = f.crossfades ? clip.src_off_sec : clip.src_off_sec + clip.xfade_pre_sec * ratio;
    const Rational span = pre + clip.dur_sec + post;
    const std::string end = fmt_beats(span * b_per_s);
    set_attr(ClipOut{&run.set, &clips, marker_a}, "SecTime", fmt_g10(media_start.to_double()));
    set_attr(ClipOut{&run.set, &clips, marker_a}, "BeatTime", "0");
    set_attr(ClipOut{&run.set, &clips, marker_b}, "SecTime", fmt_g10((media_start + span * ratio).to_double()));
    set_attr(ClipOut{&run.set, &clips, marker_b}, "BeatTime", end);
    set_val(el, "WarpMode", clip.speed->keeps_pitch ? WARP_COMPLEX : WARP_REPITCH);
    if (const ClipOut loop = el.child("Loop")) {
      set_val(loop, "LoopStart", "0");
      set_val(loop, "StartRelative", fmt_beats(pre * b_per_s));
      set_val(loop, "HiddenLoopStart", "0");
      set_val(loop, "LoopOn", "false");
      set_val(loop, "LoopEnd", end);
      set_val(loop, "OutMarker", end);
      set_val(loop, "HiddenLoopEnd", end);
    }
    ++run.counts.warped;
  } else {
    // With crossfades off the clip still starts at its own media: the
    // material before it (the pre-roll) is skipped, not played early.
    const double src_off = f.crossfades ? clip.src_off_sec.to_double()
                                        : (clip.src_off_sec + clip.xfade_pre_sec).to_double();
    const double dur = clip.dur_sec.to_double();
    const double xpost = f.crossfades ? clip.xfade_post_sec.to_double() : 0.0;
    const double end = ((src_off + xpre) + dur) + xpost;
    if (const ClipOut loop = el.child("Loop")) {
      set_val(loop, "LoopStart", fmt_g10(src_off));
      set_val(loop, "StartRelative", fmt_g10(xpre));
      set_val(loop, "HiddenLoopStart", fmt_g10(src_off));
      set_val(loop, "LoopOn", "false");
      set_val(loop, "LoopEnd", fmt_g10(end));
      set_val(loop, "OutMarker", fmt_g10(end));
      set_val(loop, "HiddenLoopEnd", fmt_g10(end));
    }
  }

  const MediaWork::ClipFileFacts& file = run.media.file_facts(src, run.request.out_dir);
  // The template's clip keeps its file reference right below it.
  ClipOut ref = el.child("SampleRef").child("FileRef");
  if (!ref) ref = find_path(el, ".//SampleRef/FileRef");
  if (ref && !src.empty()) {
    // Live writes "/" between the names on Windows too ("C:/Users/...").
    set_val(ref, "Path", generic_media_path(utf8::to_path(src)));
    set_val(ref, "RelativePathType", file.ref.first);
    set_val(ref, "RelativePath", file.ref.second);
    set_val(ref, "OriginalFileSize", "0");
    set_val(ref, "OriginalCrc", "0");
  }
  // The file's own length and rate, as Live keeps them beside the reference.
  if (file.present) {
    if (const std::optional<SoundFileFacts>& facts = run.media.sound_file(src)) {
      const ClipOut sample_ref = el.child("SampleRef");
      set_val(sample_ref, "DefaultDuration", std::to_string(facts->frames));
      set_val(sample_ref, "DefaultSampleRate", std::to_string(facts->sample_rate));
    }
  }

  if (!file.present) ++(picture ? run.counts.offline_picture : run.counts.offline);
  ++run.counts.clips;
  return written;
}

}  // namespace velmora::live_session_internal
