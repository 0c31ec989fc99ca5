// An input whose first part is read before its conversion (for the dialect
// guess) and converted all the same: the line reader gets every byte.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class TRelay;

class TInputHead {
 public:
  // Reads up to headBytes from fd's current position (none for 0). A file is
  // read there again by the conversion; a pipe or a terminal, which cannot
  // be, is handed on through a relay that gives the part read, then the rest.
  // Throws std::system_error when the read fails.
  TInputHead(int fd, std::size_t headBytes);
  ~TInputHead();
  TInputHead(const TInputHead&) = delete;
  TInputHead& operator=(const TInputHead&) = delete;

  std::string_view Head() const { return head_; }
  // What the line reader reads.
  int Fd() const;
  // Once the reader has reached the end: throws std::system_error when the
  // relay could not read all of the input, so that a page cut short is never
  // taken for the whole one.
  void Finish();

 private:
  int fd_;
  std::string head_;
  std::unique_ptr<TRelay> relay_;
};
