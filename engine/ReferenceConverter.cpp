// The reference converter (ReferenceConverter.h): each line escaped, then at
// each position every rule probed with FindMatch, the earliest token taken.
#include "ReferenceConverter.h"

#include "Converter.h"
#include "Page.h"

// Turns lines into marked-up text by letting the rules compete for each stretch of a line.
// ConvertLines resets the rules, feeds them every line in order and closes what is still open on
// the last one. A token that spans lines is remembered in rules_, so lines cannot be skipped or
// reordered.
AnsiText TReferenceConverter::ConvertLine(const AnsiText& line) {
  const AnsiText esc = TQorvel::EscapeHtml(line);
  const TPos len = static_cast<TPos>(esc.size());
  AnsiText out;
  TPos pos = 1;
  while (pos <= len) {
    THighlight* best = nullptr;
    for (const auto& rule : rules_) {
      // The strict < keeps the rule listed first when two match at one place.
      if (rule->FindMatch(esc, pos) && (best == nullptr || rule->MatchPos < best->MatchPos))
        best = rule.get();
    }
    if (best == nullptr) {
      out += Slice(esc, pos, len);
      break;
    }
    out += Slice(esc, pos, best->MatchPos - pos);
    out += best->Decorate(Slice(esc, best->MatchPos, best->MatchLength()));
    pos = best->MatchPos + best->MatchLength();
  }
  return out;
}

void TReferenceConverter::BeginConversion() {
  for (const auto& rule : rules_) rule->ResetState();
}

void TReferenceConverter::EndConversion(AnsiText& out) { CloseOpenTokens(rules_, out); }

void TReferenceConverter::ConvertLines(const TLineList& src, TLineList& dst) {
  // src is read after this, so it must be another list.
  dst.Clear();
  BeginConversion();
  const std::size_t n = src.Count();
  for (std::size_t i = 0; i < n; ++i) {
    AnsiText out = ConvertLine(src.Get(i));
    if (i + 1 == n) EndConversion(out);
    dst.Add(out);
  }
  WrapInPre(dst);
}
