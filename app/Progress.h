// The progress line qorvel-convert shows on a terminal during a long run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// One self-updating line on standard error: the bytes (and, for a batch, the
// files) done of the total, the rate and the time left. It appears only when
// standard error is a terminal and the run has lasted about half a second,
// and is cleared when the object goes.
class TProgress {
 public:
  // totalBytes: 0 when unknown (a pipe); totalFiles: 0 for a single input.
  TProgress(bool wanted, std::uint64_t totalBytes = 0, std::uint64_t totalFiles = 0);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // Whether the line may be shown at all (standard error is a terminal).
  bool Shown() const { return shown_; }
  void SetBytes(std::uint64_t bytes) { bytes_.store(bytes, std::memory_order_relaxed); }
  void AddBytes(std::uint64_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  void AddFile() { files_.fetch_add(1, std::memory_order_relaxed); }
  void SetTotals(std::uint64_t totalBytes, std::uint64_t totalFiles) {
    totalBytes_.store(totalBytes, std::memory_order_relaxed);
    totalFiles_.store(totalFiles, std::memory_order_relaxed);
  }
  // Writes "qorvel-convert: message" as a line of its own on standard error,
  // the progress line (if shown) wiped first and redrawn below it; from any
  // thread.
  void Report(const std::string& message);

  // The line for these figures, as it is shown; for tests.
  static std::string Line(std::uint64_t bytes, std::uint64_t totalBytes, std::uint64_t files,
                          std::uint64_t totalFiles, double seconds);

 private:
  void Run();

  const bool shown_;
  std::atomic<std::uint64_t> totalBytes_;
  std::atomic<std::uint64_t> totalFiles_;
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> files_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};
