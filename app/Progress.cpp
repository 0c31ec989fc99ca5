// The progress line (Progress.h), drawn by a thread of its own.
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

#include "HtmlUnit.h"

namespace {

// A thread sleeps on a condition variable, draws first after half a second and then five times a
// second, reading counters that other threads raise without locking. The mutex covers the stop
// flag and the writes to standard error, so a message and a redraw cannot mix. Destruction sets
// the flag, wakes the thread and joins it.
constexpr auto kFirstAfter = std::chrono::milliseconds(500);
constexpr auto kEvery = std::chrono::milliseconds(200);

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string Duration(double seconds) {
  // Rounded to the nearest second: 59.6 gives 1:00, and 3725 gives 1:02:05.
  const auto s = static_cast<unsigned long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
  }
  return text;
}

void Put(const std::string& text) { WriteAll(STDERR_FILENO, text); }

}  // namespace

TProgress::TProgress(bool wanted, std::uint64_t totalBytes, std::uint64_t totalFiles)
    : shown_(wanted && isatty(STDERR_FILENO) == 1), totalBytes_(totalBytes), totalFiles_(totalFiles) {
  if (shown_) thread_ = std::thread([this] { Run(); });
}

TProgress::~TProgress() {
  if (!thread_.joinable()) return;
  {
    // Set under the mutex, or the thread could test the flag just before, miss the wake-up and
    // sleep out its interval.
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void TProgress::Report(const std::string& message) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Put((shown_ ? "\r\033[K" : "") + std::string("qorvel-convert: ") + message + "\n");
}

std::string TProgress::Line(std::uint64_t bytes, std::uint64_t totalBytes, std::uint64_t files,
                            std::uint64_t totalFiles, double seconds) {
  std::string line = "qorvel-convert: ";
  if (totalFiles > 0) line += std::to_string(files) + " of " + std::to_string(totalFiles) + " files, ";
  line += Megabytes(bytes);
  if (totalBytes > 0) line += " of " + Megabytes(totalBytes);
  line += " MB";
  // 50 of 200 million bytes after 10 seconds make 5.0 MB/s and 0:30 left. With no time or bytes
  // yet, both parts are omitted.
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  if (rate > 0) {
    line += ", " + Megabytes(static_cast<std::uint64_t>(rate)) + " MB/s";
    // The test also keeps the unsigned difference from wrapping when the total is unknown (0) or
    // already passed.
    if (totalBytes > bytes) line += ", " + Duration(static_cast<double>(totalBytes - bytes) / rate) + " left";
  }
  return line;
}

void TProgress::Run() {
  const auto start = std::chrono::steady_clock::now();
  // Held while drawing; wait_for releases it during each sleep, which is when Report gets its
  // turn.
  std::unique_lock<std::mutex> lock(mutex_);
  // A short run shows nothing at all.
  if (wake_.wait_for(lock, kFirstAfter, [this] { return done_; })) return;
  do {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Back to the line's start, the figures, then the rest of the old line wiped.
    Put("\r" +
        Line(bytes_.load(std::memory_order_relaxed), totalBytes_.load(std::memory_order_relaxed),
             files_.load(std::memory_order_relaxed), totalFiles_.load(std::memory_order_relaxed), seconds) +
        "\033[K");
  } while (!wake_.wait_for(lock, kEvery, [this] { return done_; }));
  Put("\r\033[K");
}
