// One arrangement audio clip per timeline clip: a copy of the template's
// donor clip with its position, name, colour, gain, fades, loop region and
// file reference.
#include <system_error>

#include "velmora/live_session/internal.hpp"

namespace velmora::live_session_internal {
namespace {

namespace fs = std::filesystem;

void set_attr(pugi::xml_node el, const char* name, const std::string& value) {
  pugi::xml_attribute attr = el.attribute(name);
  if (!attr) attr = el.append_attribute(name);
  attr.set_value(value.c_str());
}

}  // namespace

const ImportRun::ClipFileFacts& ImportRun::file_facts(const std::string& src) {
  for (const std::optional<ClipFileFacts>& known : last_files) {
    if (known && known->src == src) return *known;
  }
  ClipFileFacts facts;
  facts.src = src;
  std::error_code ec;
  facts.present = !src.empty() && fs::exists(fs::path(src), ec);
  if (!src.empty()) facts.ref = relative_file_ref(fs::path(src), out_dir);
  last_file_slot = (last_file_slot + 1) % last_files.size();
  last_files[last_file_slot] = std::move(facts);
  return *last_files[last_file_slot];
}

std::pair<std::string, std::string> relative_file_ref(const fs::path& src, const fs::path& out_dir) {
  const fs::path a = fs::absolute(src).lexically_normal();
  const fs::path b = fs::absolute(out_dir).lexically_normal();
  // Another drive (Windows) gives no relative path at all.
  const std::optional<fs::path> rel =
      a.root_name() == b.root_name() ? std::optional<fs::path>(a.lexically_relative(b)) : std::nullopt;
  const std::string rel_text = rel && !rel->empty() ? rel->generic_string() : std::string();
  if (rel && !rel->empty() && !rel_text.starts_with("..")) return {"3", rel_text};

  std::string common = "/";
  if (a.root_name() == b.root_name()) {
    fs::path c;
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end() && ib != b.end() && *ia == *ib; ++ia, ++ib) c /= *ia;
    if (!c.empty()) common = c.generic_string();
    // "/Volumes/" and "/Volumes" are the same folder.
    while (common.size() > 1 && common.back() == '/') common.pop_back();
  }
  if (!rel || rel->empty() || common == "/" || common == "/Volumes") return {"0", ""};
  return {"1", rel_text};
}

void build_clip(ImportRun& run, pugi::xml_node events, std::size_t& cid, const AafClip& clip, const std::string& src,
                std::size_t position, const std::vector<std::string>* track_colors) {
  const Features& f = run.features;
  const Rational start_b = clip.start_sec * run.tempo / Rational(60);
  const Rational len_b = clip.dur_sec * run.tempo / Rational(60);
  const Rational end_b = start_b + len_b;

  pugi::xml_node el = events.append_copy(run.donor_clip);
  set_attr(el, "Id", std::to_string(cid));
  set_attr(el, "Time", fmt_beats(start_b));
  ++cid;
  set_val(el, "CurrentStart", fmt_beats(start_b));
  set_val(el, "CurrentEnd", fmt_beats(end_b));
  set_val(el, "IsWarped", "false");
  set_val(el, "FreezeStart", "0");
  set_val(el, "FreezeEnd", "0");

  if (pugi::xml_node name = el.child("Name")) {
    std::string text;
    if (clip.name && !clip.name->empty()) {
      text = *clip.name;
    } else if (!src.empty()) {
      text = fs::path(src).filename().string();
    } else {
      text = "clip_" + std::to_string(cid);
    }
    set_attr(name, "Value", text);
  }

  // "0" marks a clip without colour in the record, not Live's colour 0.
  if (track_colors && position < track_colors->size() && (*track_colors)[position] != "0") {
    apply_clip_color(el, (*track_colors)[position]);
  }

  if (f.clip_gain && clip.gain && set_val(el, "SampleVolume", fmt_g10(*clip.gain))) ++run.n_gain;

  const double xpre = f.crossfades ? clip.xfade_pre_sec.to_double() : 0.0;
  const bool fade_in = clip.fade_in_sec > Rational(0);
  const bool fade_out = clip.fade_out_sec > Rational(0);
  if (f.fades && (fade_in || fade_out || xpre > 0.0)) {
    if (pugi::xml_node fades = el.child("Fades")) {
      if (fade_in) {
        set_val(fades, "FadeInLength", fmt_g10(clip.fade_in_sec.to_double()));
        set_val(fades, "IsDefaultFadeIn", "false");
      }
      if (fade_out) {
        set_val(fades, "FadeOutLength", fmt_g10(clip.fade_out_sec.to_double()));
        set_val(fades, "IsDefaultFadeOut", "false");
      }
      if (xpre > 0.0) {
        set_val(fades, "CrossfadeInState", "1");
        set_val(fades, "IsDefaultFadeIn", "false");
      }
      ++run.n_fades;
      if (clip.from_crossfade) ++run.n_xfades;
    }
  }

  // With crossfades off the clip still starts at its own media: the
  // material before it (the pre-roll) is skipped, not played early.
  const double src_off = f.crossfades ? clip.src_off_sec.to_double()
                                      : (clip.src_off_sec + clip.xfade_pre_sec).to_double();
  const double dur = clip.dur_sec.to_double();
  const double xpost = f.crossfades ? clip.xfade_post_sec.to_double() : 0.0;
  const double end = ((src_off + xpre) + dur) + xpost;
  if (pugi::xml_node loop = el.child("Loop")) {
    set_val(loop, "LoopStart", fmt_g10(src_off));
    set_val(loop, "StartRelative", fmt_g10(xpre));
    set_val(loop, "HiddenLoopStart", fmt_g10(src_off));
    set_val(loop, "LoopOn", "false");
    set_val(loop, "LoopEnd", fmt_g10(end));
    set_val(loop, "OutMarker", fmt_g10(end));
    set_val(loop, "HiddenLoopEnd", fmt_g10(end));
  }

  const ImportRun::ClipFileFacts& file = run.file_facts(src);
  // The template's clip keeps its file reference right below it.
  pugi::xml_node ref = el.child("SampleRef").child("FileRef");
  if (!ref) ref = find_path(el, ".//SampleRef/FileRef");
  if (ref && !src.empty()) {
    set_val(ref, "Path", src);
    set_val(ref, "RelativePathType", file.ref.first);
    set_val(ref, "RelativePath", file.ref.second);
    set_val(ref, "OriginalFileSize", "0");
    set_val(ref, "OriginalCrc", "0");
  }

  if (!file.present) ++run.n_offline;
  ++run.n_clips;
}

}  // namespace velmora::live_session_internal
