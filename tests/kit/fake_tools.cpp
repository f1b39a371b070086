#include "kit/fake_tools.h"

#include "kit/file_facts.h"
#include "kit/temp_dir.h"

namespace nktest {

nkupdate::platform::Tools standin_tools() {
  const std::string dir = NK_STANDIN_DIR;
  // No ps stand-in is built on macOS: the system's lister is the real one there.
  return {dir + "/osascript", dir + "/sw_vers", dir + "/codesign", dir + "/open",
          nkupdate::platform::Tools::system().ps};
}

// One call per record: each argument ends with NUL, the call with an extra "\x1e\n" line.
RecordingTool::RecordingTool(std::string path, const std::string& body)
    : path_(std::move(path)), log_(path_ + ".calls") {
  write_file(log_, "");
  write_script(path_, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" + log_ +
                          "'\nprintf '\\036\\n' >> '" + log_ + "'\n" + body);
}

std::vector<std::vector<std::string>> RecordingTool::calls() const {
  std::vector<std::vector<std::string>> calls;
  const std::string log = content_of(log_).value_or("");
  std::vector<std::string> current;
  std::size_t pos = 0;
  while (pos < log.size()) {
    if (log.compare(pos, 2, "\x1e\n") == 0) {
      calls.push_back(std::move(current));
      current.clear();
      pos += 2;
      continue;
    }
    const std::size_t end = log.find('\0', pos);
    if (end == std::string::npos) break;
    current.push_back(log.substr(pos, end - pos));
    pos = end + 1;
  }
  return calls;
}

}  // namespace nktest
