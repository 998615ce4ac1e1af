#include <cmath>
#include <ctime>

#include "platform/fs/fs.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

void Features::warn_unimplemented(std::string_view direction) const {
  if (direction == "import" && muted) {
    emit("NOTE: The switch for muted tracks and disabled clips applies to exports only; this import ignores it.");
  }
  if (direction == "export" && extract_video_audio) {
    emit("NOTE: The switch for audio from video files applies to imports only; this export ignores it.");
  }
}

std::int64_t beats_to_frames(double beats, double bpm, std::int64_t fps) {
  if (!std::isfinite(beats)) throw Error("A beat position is not a finite number.");
  if (!std::isfinite(bpm) || bpm <= 0.0) throw Error("The tempo must be a positive number.");
  const Rational frames = Rational::from_double(beats) * Rational(60) * Rational(fps) / Rational::from_double(bpm);
  const auto whole = to_int64(frames.round_half_even());
  if (!whole) throw Error("A beat position lies too far from the start of the set.");
  return *whole;
}

namespace {

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

std::optional<std::filesystem::path> save_report(const std::filesystem::path& out_dir, const std::string& stem,
                                                 std::string_view mode, const std::string& source,
                                                 const std::string& output,
                                                 const std::vector<std::string>& report_lines) {
  std::string text;
  text += std::string(VELMORA_PRODUCT) + " " + VELMORA_VERSION + " " + std::string(mode) + " report\n";
  text += "Source: " + source + "\n";
  text += "Output: " + output + "\n";
  text += "Written: " + local_time_text() + "\n\n";
  for (const std::string& line : report_lines) text += line + "\n";

  // Another process may take the free name between the look-up and the
  // create: the create refuses an existing name, so try the next one.
  std::string reason;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path = free_path(out_dir, stem + " Report", ".txt");
    try {
      std::optional<files::File> file = files::create_new_file(path);
      if (!file) continue;
      file->write(text);
      file->finish();  // a failure removes it: no half-written report stays behind
      return path;
    } catch (const files::Error& e) {
      reason = e.what();
      break;
    }
  }
  if (reason.empty()) reason = "no free file name";
  emit("WARNING: The report could not be written to " + printable_path(out_dir) + ": " + reason + ".");
  return std::nullopt;
}

}  // namespace velmora
