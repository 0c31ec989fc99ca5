// The first part of an input (InputHead.h), and the relay that gives a pipe's
// bytes to the reader after it.
#include "InputHead.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "HtmlUnit.h"

namespace {

std::system_error ReadError(int error) { return std::system_error(error, std::generic_category()); }

// Reads into head until it holds want bytes or the input ends. room, up to
// want, is what head takes at first: a small file's size, so that its start
// costs no more memory than it holds; head grows if the file has grown.
void ReadHead(int fd, std::size_t want, std::size_t room, std::string& head, bool positioned, off_t at) {
  head.resize(room);
  std::size_t got = 0;
  while (got < want) {
    if (got == head.size()) head.resize(want);
    const std::size_t ask = head.size() - got;
    const ssize_t n = positioned ? pread(fd, head.data() + got, ask, at + static_cast<off_t>(got))
                                 : read(fd, head.data() + got, ask);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ReadError(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
}

}  // namespace

// A thread that writes the part already read, then everything the input
// still holds, into a pipe the reader reads. It stops at the input's end, at
// a read error (kept for Finish) or when the reader has gone.
class TRelay {
 public:
  TRelay(int source, std::string_view head) : source_(source) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw ReadError(errno);
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      const int error = errno;
      Close();
      throw ReadError(error);
    }
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
    // Fewer switches between the threads; the default size works too.
    fcntl(writeEnd_, F_SETPIPE_SZ, 1 << 20);
    thread_ = std::thread([this, head] { Run(head); });
  }

  ~TRelay() {
    // A reader that stops early (a write error) wakes the relay: from a wait
    // for input through the wake pipe, from a write by closing its end.
    if (thread_.joinable()) {
      WriteAll(wakeWrite_, "x");
      CloseFd(readEnd_);
      thread_.join();
    }
    Close();
  }
  TRelay(const TRelay&) = delete;
  TRelay& operator=(const TRelay&) = delete;

  int ReadEnd() const { return readEnd_; }

  void Finish() {
    thread_.join();
    if (error_ != 0) throw ReadError(error_);
  }

 private:
  void Run(std::string_view head) {
    // A write to a pipe whose reader has gone fails with EPIPE here instead
    // of ending the program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    if (WriteAll(writeEnd_, head)) Copy();
    CloseFd(writeEnd_);
  }

  void Copy() {
    bool spliced = true;
    std::array<char, 1 << 16> buf;
    for (;;) {
      pollfd waits[2] = {{source_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return;
      }
      if (waits[1].revents != 0) return;
      ssize_t n = spliced ? splice(source_, nullptr, writeEnd_, nullptr, 1 << 20, SPLICE_F_MOVE) : 0;
      if (spliced && n < 0 && errno == EINVAL) {
        // Not every kind of descriptor splices (terminals); those are copied.
        spliced = false;
        continue;
      }
      if (!spliced) {
        n = read(source_, buf.data(), buf.size());
        if (n > 0 && !WriteAll(writeEnd_, std::string_view(buf.data(), static_cast<std::size_t>(n)))) return;
      }
      if (n == 0) return;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno != EPIPE) error_ = errno;
        return;
      }
    }
  }

  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  void Close() {
    for (int* fd : {&readEnd_, &writeEnd_, &wakeRead_, &wakeWrite_}) CloseFd(*fd);
  }

  int source_;
  int readEnd_ = -1;
  int writeEnd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int error_ = 0;  // the input's read error, set by the thread before it ends
  std::thread thread_;
};

TInputHead::TInputHead(int fd, std::size_t headBytes) : fd_(fd) {
  if (headBytes == 0) return;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at >= 0) {
    struct stat st {};
    std::size_t room = headBytes;
    // One byte past the end, to find the end in the first read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= at) {
      room = std::min(headBytes, static_cast<std::size_t>(st.st_size - at) + 1);
    }
    try {
      ReadHead(fd, headBytes, room, head_, true, at);
      return;
    } catch (const std::system_error& e) {
      // A device that seeks but does not read at a position reads as a pipe.
      if (e.code().value() != ESPIPE) throw;
    }
  }
  ReadHead(fd, headBytes, headBytes, head_, false, 0);
  relay_ = std::make_unique<TRelay>(fd, head_);
}

TInputHead::~TInputHead() = default;

int TInputHead::Fd() const { return relay_ ? relay_->ReadEnd() : fd_; }

void TInputHead::Finish() {
  if (relay_) relay_->Finish();
}
