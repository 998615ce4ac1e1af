// The empty-set template and what is written into it before the timeline is
// read: tempo, time signature, the detached donor track and clip, and the
// two id counters.
#include <cmath>
#include <cstring>
#include <string>

#include "velmora/live_session/internal.hpp"
#include "velmora/markers/markers.hpp"

namespace velmora {
namespace live_session_internal {


std::string base64_decode(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) throw Error("The session template is not valid Base64 text.");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0 || (v[k] = value_of(c)) < 0) throw Error("The session template is not valid Base64 text.");
    }
    const unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                       (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::string tempo_text(double bpm) { return fmt_g(bpm); }

namespace {

// The exact value of a decimal number text as "%g" writes it
// ("123.457", "1e+06", "0.0001").
Rational decimal_text_value(std::string_view text) {
  bool negative = false;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string digits;
  long exponent = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digits += text[i];
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      digits += text[i];
      --exponent;
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    const auto e = parse_whole(text.substr(i + 1));
    if (!e) throw Error("Unreadable tempo text " + std::string(text) + ".");
    exponent += static_cast<long>(*e);
    i = text.size();
  }
  if (digits.empty() || i != text.size()) throw Error("Unreadable tempo text " + std::string(text) + ".");
  mpz_class num(digits, 10);
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(std::labs(exponent)));
  if (negative) num = -num;
  return exponent >= 0 ? Rational(num * scale, mpz_class(1)) : Rational(num, scale);
}

}  // namespace

Rational tempo_rational(double bpm) {
  return decimal_text_value(tempo_text(bpm)).limit_denominator(MAX_RATE_DENOMINATOR);
}

void check_tempo(double bpm) {
  if (!std::isfinite(bpm) || bpm <= 0.0) {
    throw FatalInputError("Invalid tempo " + fmt_g(bpm) + " BPM: the tempo must be a number above 0.");
  }
}

namespace {

// The AutomationEnvelope elements of the tree that point at `target_id`.
std::vector<pugi::xml_node> envelopes_for(pugi::xml_node root, const std::string& target_id) {
  std::vector<pugi::xml_node> out;
  if (target_id.empty()) return out;
  for (pugi::xml_node env : find_all_path(root, ".//AutomationEnvelope")) {
    if (get_val(env, "EnvelopeTarget/PointeeId") == target_id) out.push_back(env);
  }
  return out;
}

// Live keeps a mixer setting's value also as the first event of its
// envelope and plays the envelope: a set whose envelope still held the
// template's value would play at that value. Only a one-event envelope (no
// automation of its own) is rewritten.
void write_envelope_value(pugi::xml_node root, pugi::xml_node setting, const char* event_tag,
                          const std::string& text) {
  const std::string id = setting.child("AutomationTarget").attribute("Id").value();
  for (pugi::xml_node env : envelopes_for(root, id)) {
    const auto events = find_all_path(env, std::string("Automation/Events/") + event_tag);
    if (events.size() == 1) events.front().attribute("Value").set_value(text.c_str());
  }
}

}  // namespace

void write_tempo(pugi::xml_node root, const std::string& text) {
  for (pugi::xml_node tempo : find_all_path(root, ".//Tempo")) {
    pugi::xml_node manual = tempo.child("Manual");
    if (!manual) continue;
    pugi::xml_attribute value = manual.attribute("Value");
    if (!value) value = manual.append_attribute("Value");
    value.set_value(text.c_str());
    write_envelope_value(root, tempo, "FloatEvent", text);
  }
}

std::pair<int, int> parse_time_sig(const std::string& text) {
  const size_t slash = text.find('/');
  const auto format_error = [&] {
    return FatalInputError("Invalid time signature: " + quoted_literal(text) + " (expected e.g. 4/4)");
  };
  if (slash == std::string::npos) throw format_error();
  const auto num = parse_whole(std::string_view(text).substr(0, slash));
  const auto den = parse_whole(std::string_view(text).substr(slash + 1));
  if (!num || !den) throw format_error();
  const bool den_ok = *den == 1 || *den == 2 || *den == 4 || *den == 8 || *den == 16 || *den == 32;
  if (*num < 1 || *num > 99 || !den_ok) {
    throw FatalInputError("Invalid time signature: " + quoted_literal(text) +
                          " (numerator 1-99, denominator 1/2/4/8/16/32)");
  }
  return {static_cast<int>(*num), static_cast<int>(*den)};
}

std::size_t write_time_signature(pugi::xml_node root, int numerator, int denominator) {
  std::size_t count = 0;
  for (pugi::xml_node sig : find_all_path(root, ".//RemoteableTimeSignature")) {
    set_val(sig, "Numerator", std::to_string(numerator));
    set_val(sig, "Denominator", std::to_string(denominator));
    ++count;
  }
  // The song's own signature is the main track's setting, stored as one
  // number: numerator - 1 + 99 x log2(denominator) (4/4 is 201).
  int log2_den = 0;
  while ((1 << log2_den) < denominator) ++log2_den;
  const std::string code = std::to_string(numerator - 1 + 99 * log2_den);
  for (pugi::xml_node sig : find_all_path(root, ".//TimeSignature")) {
    if (!sig.child("Manual") || !sig.child("AutomationTarget")) continue;
    set_val(sig, "Manual", code);
    write_envelope_value(root, sig, "EnumEvent", code);
  }
  return count;
}

std::int64_t first_free_track_id(pugi::xml_node tracks) {
  std::int64_t largest = 0;
  bool any = false;
  for (pugi::xml_node child : tracks.children()) {
    if (child.type() != pugi::node_element) continue;
    const pugi::xml_attribute id = child.attribute("Id");
    std::int64_t value = 0;
    if (id) {
      const auto parsed = parse_whole(id.value());
      if (!parsed) continue;
      value = *parsed;
    }
    largest = any ? std::max(largest, value) : value;
    any = true;
  }
  return any ? largest + 1 : 1;
}

void strip_layout_whitespace(pugi::xml_node el) {
  std::vector<pugi::xml_node> blanks;
  for_each_element(el, [&](pugi::xml_node e) {
    for (pugi::xml_node child : e.children()) {
      if (child.type() == pugi::node_pcdata &&
          std::string_view(child.value()).find_first_not_of(" \t\r\n") == std::string_view::npos) {
        blanks.push_back(child);
      }
    }
  });
  for (pugi::xml_node blank : blanks) blank.parent().remove_child(blank);
}

void prepare_document(SetDocument& set, const ImportRequest& request, ImportReport& report,
                      const std::optional<std::string>& time_sig) {
  if (SKELETON_B64.empty()) throw FatalInputError("Internal session skeleton missing in this build.");
  if (!request.bpm_given) report.add("Note: no --bpm given, creating the session at 120 BPM.");
  set.doc = decode_session_skeleton();
  set.root = set.doc.document_element();
  write_tempo(set.root, tempo_text(request.bpm));
  if (time_sig && !time_sig->empty()) {
    const auto [num, den] = parse_time_sig(*time_sig);
    if (write_time_signature(set.root, num, den) >= 1) {
      report.add("Time signature: " + std::to_string(num) + "/" + std::to_string(den) + ".");
    }
  }

  set.tracks_el = find_path(set.root, ".//Tracks");
  pugi::xml_node donor = set.tracks_el ? set.tracks_el.child("AudioTrack") : pugi::xml_node();
  if (!donor) throw Error("The session template has no Tracks element with an audio track.");
  pugi::xml_node events = find_path(donor, ".//MainSequencer/Sample/ArrangerAutomation/Events");
  if (!events || !events.child("AudioClip")) throw Error("The session template's audio track holds no audio clip.");
  // The donor parts stay in the document, beside the set's root element
  // (only the root element is saved): copies made within one document share
  // the template's unchanged texts instead of each holding its own.
  pugi::xml_node clip = events.child("AudioClip");
  set.donor_clip = set.doc.append_move(clip);
  set.donor_track = set.doc.append_move(donor);
  // The template's layout whitespace is not copied into every new clip: a
  // large edit's set would carry more indentation than content.
  strip_layout_whitespace(set.donor_clip);
  set.clip_pattern.emplace(set.donor_clip);

  set.levels = level_ranges(set.donor_track);
  set.next_id = next_pointee_id(set.root).first;
  set.np_el = find_path(set.root, ".//NextPointeeId");
  set.track_id = first_free_track_id(set.tracks_el);
}

}  // namespace live_session_internal

pugi::xml_document decode_session_skeleton(std::string_view b64) {
  const std::string gz = live_session_internal::base64_decode(b64);
  return parse_als_xml(gunzip(gz, "the session template"), "the session template");
}

}  // namespace velmora
