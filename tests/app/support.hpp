// Test support for the desktop's page interface: a window that records what
// the page would receive, temporary folders and small files.
#pragma once

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/page_api.hpp"
#include "app/page_internal.hpp"
#include "tests/support/support.hpp"

namespace velmora::desktop::test_support {

using velmora::test_support::TempDir;
using velmora::test_support::write_file;

// Records the scripts the page would run; dialogs answer what the test set.
class FakeWindow : public PageWindow {
 public:
  // Checks fail_eval under the lock before recording, so a script that throws is never added to
  // scripts.
  void eval(const std::string& script) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fail_eval) throw std::runtime_error("the page is gone");
    scripts.push_back(script);
  }
  // With refuse_filter set, only a call that passes patterns throws, and it records nothing.
  // Otherwise it records the description, bundles and folder but not the patterns, and returns
  // chosen_input.
  std::vector<std::string> open_file(const std::string& description, const std::vector<std::string>& patterns,
                                     const std::vector<std::string>& bundles, const std::string& folder) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuse_filter && !patterns.empty()) throw Error("no filter support");
    dialog_filters.push_back(description);
    open_bundles.push_back(bundles);
    open_folders.push_back(folder);
    return chosen_input;
  }
  // Records what the page suggested and returns chosen_output, which stays empty unless the test
  // sets it.
  std::string save_file(const std::string& suggested, const std::string& folder) override {
    std::lock_guard<std::mutex> lock(mutex_);
    suggestions.push_back(suggested);
    save_folders.push_back(folder);
    return chosen_output;
  }
  // Returns a copy taken under the lock, so a test can read it while another thread is still
  // calling eval.
  std::vector<std::string> pushed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scripts;
  }

  // These fields are public and are not guarded by the lock, so set them before the window is in
  // use.
  bool fail_eval = false;
  bool refuse_filter = false;
  std::vector<std::string> chosen_input;
  std::string chosen_output;
  std::vector<std::string> scripts;
  std::vector<std::string> dialog_filters;
  std::vector<std::string> suggestions;
  std::vector<std::string> open_folders;
  std::vector<std::vector<std::string>> open_bundles;
  std::vector<std::string> save_folders;

 private:
  // Guards the recording vectors only while eval, open_file, save_file and pushed run.
  std::mutex mutex_;
};

}  // namespace velmora::desktop::test_support
