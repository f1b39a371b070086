#include "installer/progress_line.h"

#include <cstdio>
#include <span>
#include <string_view>

#include "nkbase/fs.h"

namespace installer {
namespace {

using nkupdate::progress::Phase;
using nkupdate::progress::Report;

constexpr auto kRedrawPause = std::chrono::milliseconds(200);
// Carriage return, the text, then erase to the end of the line: no longer text shows through.
constexpr std::string_view kEraseToEnd = "\033[K";

std::string mib(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

std::string percent(const Report& report) {
  if (report.total == 0) return "";
  // Appended rather than "literal" + string: g++ 12 at -O3 warns falsely about the latter's insert.
  std::string text = " ";
  text += std::to_string(report.done * 100 / report.total);
  text += '%';
  return text;
}

void put(int fd, const std::string& text) {
  // A terminal that cannot take the line costs the user the line, never the run.
  (void)nkbase::fs::write_all(fd, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace

std::string progress_text(const Report& report, double rate) {
  switch (report.phase) {
    case Phase::download: {
      std::string text = "正在下载 " + mib(report.done) + " / " + mib(report.total) + " MiB";
      if (rate > 0) {
        text += "，" + mib(static_cast<std::uint64_t>(rate)) + " MiB/s";
        const auto left = static_cast<std::uint64_t>(
            static_cast<double>(report.total - report.done) / rate + 0.5);
        char clock[32];
        std::snprintf(clock, sizeof clock, "%llu:%02llu",
                      static_cast<unsigned long long>(left / 60),
                      static_cast<unsigned long long>(left % 60));
        text += "，剩余 " + std::string(clock);
      }
      return text;
    }
    case Phase::flush:
      return "正在校验";
    case Phase::verify:
      return "正在校验" + percent(report);
    case Phase::unpack:
      return "正在解压 已完成 " + std::to_string(report.files) + " 个文件" + percent(report);
    case Phase::check:
      return "正在检查";
    case Phase::install:
      return "正在安装";
  }
  return "";
}

bool PhaseRate::note(const Report& report, Clock::time_point now) {
  if (started_ && report.phase == phase_) return false;
  started_ = true;
  phase_ = report.phase;
  phase_start_ = now;
  phase_first_done_ = report.done;
  return true;
}

double PhaseRate::rate(const Report& report, Clock::time_point now) const {
  const std::chrono::duration<double> elapsed = now - phase_start_;
  if (elapsed.count() < 0.5 || report.done <= phase_first_done_) return 0;
  return static_cast<double>(report.done - phase_first_done_) / elapsed.count();
}

void ProgressLine::draw(const Report& report) {
  const auto now = std::chrono::steady_clock::now();
  const bool new_phase = rate_.note(report, now);
  if (!new_phase && now - last_draw_ < kRedrawPause && report.done != report.total) return;
  std::string line = "\r";
  line += progress_text(report, rate_.rate(report, now));
  line += kEraseToEnd;
  put(fd_, line);
  drawn_ = true;
  last_draw_ = now;
}

ProgressLine::~ProgressLine() {
  if (drawn_) put(fd_, std::string("\r").append(kEraseToEnd));
}

}  // namespace installer
