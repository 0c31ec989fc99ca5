// The word index against a plain reading of its words, whatever the layout
// of its slots: every group placed, some left to the slow way, or all.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kernels.h"
#include "LineScan.h"
#include "Rules.h"
#include "TextOps.h"
#include "WordIndex.h"

namespace {

struct TWords {
  std::vector<std::unique_ptr<THighlightReserved>> rules;

  void Add(const std::string& word) {
    const std::string tag = std::to_string(rules.size());
    rules.push_back(
        std::make_unique<THighlightReserved>(word, TTag("<" + tag + ">"), TTag("</" + tag + ">")));
  }
  // The text with each whole run that spells a word (folded) in the tags of
  // the first rule with that word.
  std::string Decorate(const std::string& text) const {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
      const auto ends = [&](std::size_t k) {
        return text[k] == '\n' || IsDelimiter(static_cast<unsigned char>(text[k]));
      };
      if (ends(i)) {
        out += text[i++];
        continue;
      }
      std::size_t end = i;
      while (end < text.size() && !ends(end)) ++end;
      const std::string run = text.substr(i, end - i);
      const THighlightReserved* found = nullptr;
      for (const auto& rule : rules) {
        if (FoldUpper(rule->Pattern) == FoldUpper(run)) {
          found = rule.get();
          break;
        }
      }
      out += found != nullptr ? found->OpenTag.Text() + run + found->CloseTag.Text() : run;
      i = end;
    }
    return out;
  }
};

std::string RandomWord(std::mt19937& rng) {
  static const std::string kBytes =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_$#.,'\x83\xE3";
  // Lengths around the steps of eight and sixteen bytes, and longer.
  static const std::size_t kLengths[] = {1, 2, 3, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 40, 70};
  std::string w(kLengths[rng() % std::size(kLengths)], ' ');
  for (char& c : w) c = kBytes[rng() % kBytes.size()];
  return w;
}

std::string Recased(std::string w, std::mt19937& rng) {
  for (char& c : w) {
    if (rng() % 2 == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    if (rng() % 2 == 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return w;
}

}  // namespace

TEST(WordIndexTest, FindsEveryWordHoweverItsSlotsAreLaidOut) {
  std::mt19937 rng(71);
  for (const std::size_t count : {1, 6, 300, 3000}) {
    TWords words;
    std::vector<std::string> added;
    for (std::size_t i = 0; i < count; ++i) {
      // Some words again, in another case and with other tags: the first wins.
      added.push_back(i > 0 && rng() % 8 == 0 ? Recased(added[rng() % added.size()], rng) : RandomWord(rng));
      words.Add(added.back());
    }
    // Runs that are words, in any case, words a byte short or long, and others.
    std::string text;
    std::vector<std::string> lines;
    for (int l = 0; l < 400; ++l) {
      std::string line;
      for (std::size_t n = rng() % 120; line.size() < n;) {
        const std::string& w = added[rng() % added.size()];
        switch (rng() % 4) {
          case 0:
            line += Recased(w, rng);
            break;
          case 1:
            line += w.substr(0, w.size() - 1) + (w.size() > 1 ? "" : "x");
            break;
          case 2:
            line += w + "x";
            break;
          default:
            line += RandomWord(rng);
        }
        line += " \t(;)"[rng() % 5];
      }
      lines.push_back(line);
      text += line + "\n";
    }
    const std::size_t n = text.size();
    const std::string padded = text + std::string(kKernelPadding, '\0');
    // Pilots of 0 only leave groups that share a slot to the slow way; none leaves every group there.
    for (const std::uint32_t maxPilot : {TWordIndex::kMaxPilot, 1u, 0u}) {
      TWordIndex index(TRunBreaks::Delimiters);
      index.Reserve(count);
      for (std::size_t i = 0; i < count; ++i) index.Add(*words.rules[i], i);
      index.Seal(maxPilot);
      TBlockTables tables;
      BuildBlockTables(BestKernel(), padded.data(), n, TRunBreaks::Delimiters, TWatchedBytes(), false,
                       tables);
      std::string out;
      TWordIndex::TBatch batch{0, &out, nullptr};
      index.WriteLine(padded.data(), 0, n, tables, batch);
      index.Flush(batch);
      ASSERT_EQ(out, words.Decorate(text)) << count << " words, pilots under " << maxPilot;
      // Short lines look words up one by one.
      TLineScan scan(TRunBreaks::Delimiters);
      std::size_t from = 0;
      for (const std::string& line : lines) {
        if (!line.empty() && line.size() <= TWordIndex::kShortLine &&
            scan.ResetFromBlock(std::string_view(padded).substr(from, line.size()), tables, from)) {
          std::string shortOut;
          TWordIndex::TBatch shortBatch{0, &shortOut, nullptr};
          index.WriteShortLine(scan, shortBatch);
          index.Flush(shortBatch);
          ASSERT_EQ(shortOut, words.Decorate(line)) << count << " words, pilots under " << maxPilot;
        }
        from += line.size() + 1;
      }
    }
  }
}
