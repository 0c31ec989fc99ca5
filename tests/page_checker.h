// Checks a page made with a shipped rule set against its input: with the
// rule markup taken out and the three entities read back, every line is the
// input's line byte for byte, no raw "<", ">" or "&" stands outside the
// markup, and every span opened is closed, in order, before the pre ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "HtmlUnit.h"

namespace page_checker {

inline std::vector<std::string_view> Lines(std::string_view page) {
  std::vector<std::string_view> lines;
  for (std::size_t begin = 0; begin < page.size();) {
    const std::size_t nl = page.find('\n', begin);
    if (nl == std::string_view::npos) {
      lines.push_back(page.substr(begin));
      break;
    }
    lines.push_back(page.substr(begin, nl - begin));
    begin = nl + 1;
  }
  return lines;
}

// The text of one converted line, or a description of what is wrong with it;
// depth counts the spans open, from line to line.
inline bool ReadBack(std::string_view line, std::string& text, std::string& error, int& depth) {
  static constexpr std::string_view kMarkup[] = {R"(<span class="comment">)", R"(<span class="string">)",
                                                 R"(<span class="reserved">)", "</span>"};
  static constexpr std::string_view kEntities[][2] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}};
  text.clear();
  for (std::size_t i = 0; i < line.size();) {
    bool matched = false;
    // The shipped sets' other spans: names, data, inline styles.
    const std::size_t end = line.find('>', i);
    if (line.substr(i, 6) == "<span " && end != std::string_view::npos &&
        line.substr(i, end - i).find('<', 1) == std::string_view::npos) {
      i = end + 1;
      ++depth;
      continue;
    }
    for (std::string_view tag : kMarkup) {
      if (line.substr(i, tag.size()) == tag) {
        i += tag.size();
        matched = true;
        depth += tag[1] == '/' ? -1 : 1;
        if (depth < 0) {
          error = "a span closed that is not open, at " + std::to_string(i);
          return false;
        }
        break;
      }
    }
    if (matched) continue;
    if (line[i] == '<' || line[i] == '>') {
      error = "raw markup byte at " + std::to_string(i);
      return false;
    }
    if (line[i] == '&') {
      for (const auto& [entity, byte] : kEntities) {
        if (line.substr(i, entity.size()) == entity) {
          text += byte;
          i += entity.size();
          matched = true;
          break;
        }
      }
      if (!matched) {
        error = "raw & at " + std::to_string(i);
        return false;
      }
      continue;
    }
    text += line[i++];
  }
  return true;
}

// "" when page is the whole document for input (lines ended by LF), its head
// declaring charset.
inline std::string Check(std::string_view input, std::string_view page, std::string_view charset = "UTF-8") {
  if (page.empty() || page.back() != '\n') return "the page does not end with a line break";
  page.remove_suffix(1);
  const std::vector<std::string_view> lines = Lines(page);
  const std::vector<AnsiText> want = SplitTextLines(input);
  const std::size_t expected = kDocumentHead.size() + 1 + (want.empty() ? 0 : want.size() + 2);
  if (lines.size() != expected) {
    return "page has " + std::to_string(lines.size()) + " lines, expected " + std::to_string(expected);
  }
  const std::array<AnsiText, 6> head = DocumentHead(charset);
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (lines[i] != head[i]) return "head line " + std::to_string(i + 1) + " differs";
  }
  if (lines.back() != kDocumentTail) return "the last line is not the closing line";
  if (want.empty()) return "";
  if (lines[kDocumentHead.size()] != kPreOpen || lines[lines.size() - 2] != kPreClose) return "no pre block";
  std::string text, error;
  int depth = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!ReadBack(lines[kDocumentHead.size() + 1 + i], text, error, depth)) {
      return "input line " + std::to_string(i + 1) + ": " + error;
    }
    if (text != want[i]) return "input line " + std::to_string(i + 1) + " does not read back";
  }
  if (depth != 0) return std::to_string(depth) + " span(s) still open at the end of the pre block";
  return "";
}

}  // namespace page_checker
