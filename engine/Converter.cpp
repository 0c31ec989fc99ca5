#include "HtmlUnit.h"

std::unique_ptr<TQorvel> Converter;

TQorvel::TQorvel(std::string dataDir) : dataDir_(std::move(dataDir)) { LoadRules(); }

AnsiText TQorvel::EscapeHtml(const AnsiText& s) {
  // Every byte is escaped, NUL bytes and stray lead bytes notwithstanding: none
  // of the three can be the second byte of a double-byte character.
  AnsiText out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

AnsiText TQorvel::ConvertLine(const AnsiText& line) {
  const AnsiText esc = EscapeHtml(line);
  const TPos len = static_cast<TPos>(esc.size());
  AnsiText out;
  TPos pos = 1;
  while (pos <= len) {
    THighlight* best = nullptr;
    for (const auto& rule : Rules) {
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

void TQorvel::BeginConversion() {
  for (const auto& rule : Rules) rule->ResetState();
}

void TQorvel::ConvertLines(const TLineList& src, TLineList& dst) {
  dst.Clear();
  BeginConversion();
  const std::size_t n = src.Count();
  for (std::size_t i = 0; i < n; ++i) dst.Add(ConvertLine(src.Get(i)));
  if (dst.Count() > 0) {
    dst.Insert(0, AnsiText(kPreOpen));
    dst.Append(AnsiText(kPreClose));
  }
}

void TStringLineList::Insert(std::size_t i, const AnsiText& line) {
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(std::min(i, lines_.size())), line);
}
