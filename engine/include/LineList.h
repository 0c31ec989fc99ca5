// Line lists: what the window's panes are to the converter.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "TextOps.h"

// An ordered list of lines, as the converter reads and fills it.
class TLineList {
 public:
  virtual ~TLineList() = default;
  virtual std::size_t Count() const = 0;
  virtual AnsiText Get(std::size_t i) const = 0;
  virtual void Clear() = 0;
  virtual void Add(const AnsiText& line) = 0;
  virtual void Insert(std::size_t i, const AnsiText& line) = 0;
  void Append(const AnsiText& line) { Add(line); }
};

// A line list held in memory.
class TStringLineList : public TLineList {
 public:
  TStringLineList() = default;
  explicit TStringLineList(std::vector<AnsiText> lines) : lines_(std::move(lines)) {}
  std::size_t Count() const override { return lines_.size(); }
  AnsiText Get(std::size_t i) const override { return lines_.at(i); }
  void Clear() override { lines_.clear(); }
  void Add(const AnsiText& line) override { lines_.push_back(line); }
  void Insert(std::size_t i, const AnsiText& line) override {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(std::min(i, lines_.size())), line);
  }
  const std::vector<AnsiText>& Lines() const { return lines_; }

 private:
  std::vector<AnsiText> lines_;
};
