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

SinkRedirect::SinkRedirect(LineSink sink) {
  std::lock_guard lock(sink_mutex());
  previous_ = std::exchange(current_sink(), std::move(sink));
}

SinkRedirect::~SinkRedirect() {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(previous_);
}

}  // namespace velmora
