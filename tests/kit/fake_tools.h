#pragma once

#include <string>
#include <vector>

#include "nkupdate/platform.h"

namespace nktest {

// The stand-ins built with the project, with `overrides` applied by the caller; ps is the
// system's own on macOS.
nkupdate::platform::Tools standin_tools();

// A fake system tool: a script at `path` that records each call's arguments, then runs `body`
// (shell text; by default it exits 0). Calls are recorded before `body` runs, so a body that
// fails or hangs is still seen.
class RecordingTool {
 public:
  RecordingTool(std::string path, const std::string& body = "exit 0\n");

  const std::string& path() const { return path_; }
  // Every call so far, oldest first, each the list of its arguments.
  std::vector<std::vector<std::string>> calls() const;

 private:
  std::string path_;
  std::string log_;
};

}  // namespace nktest
