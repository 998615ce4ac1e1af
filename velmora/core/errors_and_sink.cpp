#include "velmora/core/core.hpp"

#include <cstdio>
#include <mutex>

namespace velmora {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LineSink& current_sink() {
  static LineSink sink;  // empty: standard output
  return sink;
}

ProgressSink& current_progress() {
  static ProgressSink sink;  // empty: progress goes nowhere
  return sink;
}

}  // namespace

void emit(std::string_view line) {
  std::lock_guard lock(sink_mutex());
  if (const LineSink& sink = current_sink()) {
    sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void emit_progress(const Progress& progress) {
  std::lock_guard lock(sink_mutex());
  if (const ProgressSink& sink = current_progress()) sink(progress);
}

SinkRedirect::SinkRedirect(LineSink sink, ProgressSink progress) {
  std::lock_guard lock(sink_mutex());
  previous_ = std::exchange(current_sink(), std::move(sink));
  // A redirect of lines alone leaves progress where it goes.
  previous_progress_ = progress ? std::exchange(current_progress(), std::move(progress)) : current_progress();
}

SinkRedirect::~SinkRedirect() {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(previous_);
  current_progress() = std::move(previous_progress_);
}

}  // namespace velmora
