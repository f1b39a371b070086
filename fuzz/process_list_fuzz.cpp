// The system process lister's output: every understood line names a process id that kill would
// read as one process, and a list of one line agrees with the line parser.

#include <string>

#include "fuzz_support.h"
#include "installer/shutdown.h"
#include "nkbase/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = nkfuzz::as_text(data, size);
  for (const auto& process : installer::parse_process_list(text)) {
    NKFUZZ_CHECK(process.pid > 0);
    NKFUZZ_CHECK(nkbase::text::check_utf8(process.path).has_value());
  }
  if (text.find('\n') == std::string_view::npos && nkbase::text::check_utf8(text).has_value()) {
    auto listed = installer::parse_process_list(text);
    // Without a line feed the whole text is the one line, a final carriage return included.
    auto line = installer::parse_process_line(text);
    NKFUZZ_CHECK(listed.size() == (line ? 1u : 0u));
    if (line) NKFUZZ_CHECK(listed.front() == *line);
  }
  return 0;
}
