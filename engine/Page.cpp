// The page's head around the converted lines (Page.h).
#include "Page.h"

#include <algorithm>

std::array<AnsiText, 6> DocumentHead(std::string_view charset) {
  std::array<AnsiText, 6> head;
  std::copy(kDocumentHead.begin(), kDocumentHead.end(), head.begin());
  if (!charset.empty()) {
    // Right after <head>, before anything the browser would read in a guessed encoding.
    constexpr std::string_view kAfter = "<head>";
    head[0].insert(head[0].find(kAfter) + kAfter.size(), "<meta charset=\"" + std::string(charset) + "\">");
  }
  return head;
}

bool IsCharsetName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
  });
}

void WrapInPre(TLineList& lines) {
  if (lines.Count() == 0) return;
  lines.Insert(0, AnsiText(kPreOpen));
  lines.Append(AnsiText(kPreClose));
}
