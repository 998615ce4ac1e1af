// The cancel token.

#include <memory>
#include <mutex>
#include <utility>

#include "platform/process/process.hpp"
#include "velmora/timeline/timeline.hpp"

namespace velmora {

std::shared_ptr<process::Process> CancelToken::proc() const {
  std::lock_guard lock(mutex_);
  return proc_;
}

void CancelToken::set_proc(std::shared_ptr<process::Process> p) {
  std::shared_ptr<process::Process> late;
  {
    std::lock_guard lock(mutex_);
    proc_ = std::move(p);
    // cancel() sets the flag before it takes the lock, so either it finds
    // this process stored or this test finds the flag set.
    if (cancelled_.load() && proc_) late = proc_;
  }
  if (late) late->terminate();
}

void CancelToken::cancel() noexcept {
  cancelled_.store(true);
  std::shared_ptr<process::Process> p;
  {
    std::lock_guard lock(mutex_);
    p = proc_;
  }
  // The process object refuses to signal a child it has already reaped, so a
  // run that ends between the read above and this request is left alone.
  if (p) p->terminate();
}

}  // namespace velmora
