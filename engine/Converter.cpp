#include <algorithm>

#include "HtmlUnit.h"
#include "LineScan.h"
#include "WordIndex.h"

std::unique_ptr<TQorvel> Converter;

TQorvel::TQorvel(std::string dataDir) : dataDir_(std::move(dataDir)) {
  LoadRules();
  Prepare();
}

TQorvel::TQorvel(TRules rules) : Rules(std::move(rules)) { Prepare(); }

TQorvel::~TQorvel() = default;

void TQorvel::Prepare() {
  scan_ = std::make_unique<TLineScan>();
  words_ = std::make_unique<TWordIndex>();
  probed_.clear();
  for (std::size_t i = 0; i < Rules.size(); ++i) {
    if (TWordIndex::Handles(*Rules[i])) {
      words_->Add(*Rules[i], i);
    } else {
      probed_.emplace_back(Rules[i].get(), i);
    }
  }
}

void TQorvel::EscapeHtmlTo(std::string_view s, AnsiText& out) {
  // Every byte is escaped, NUL bytes and stray lead bytes notwithstanding: none
  // of the three can be the second byte of a double-byte character.
  std::size_t done = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '&' && c != '<' && c != '>') continue;
    out.append(s, done, i - done);
    out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
    done = i + 1;
  }
  out.append(s, done);
}

AnsiText TQorvel::EscapeHtml(const AnsiText& s) {
  AnsiText out;
  out.reserve(s.size());
  EscapeHtmlTo(s, out);
  return out;
}

AnsiText TQorvel::ConvertLine(const AnsiText& line) {
  AnsiText out;
  ConvertLineTo(line, out);
  return out;
}

void TQorvel::ConvertLineTo(std::string_view line, AnsiText& out) {
  esc_.clear();
  EscapeHtmlTo(line, esc_);
  const std::string_view esc = esc_;
  const TPos len = static_cast<TPos>(esc.size());
  if (len == 0) return;
  scan_->Reset(esc);
  TPos pos = 1;
  while (pos <= len) {
    THighlight* best = nullptr;
    std::size_t bestIndex = 0;
    TPos bestStart = 0;
    // Rules in list order: on equal starts the earlier one keeps the place.
    for (const auto& [rule, index] : probed_) {
      if (rule->FindMatchIn(*scan_, pos) && (best == nullptr || rule->MatchPos < bestStart)) {
        best = rule;
        bestIndex = index;
        bestStart = rule->MatchPos;
      }
    }
    TWordIndex::TMatch word;
    if (words_->Next(*scan_, pos, word) &&
        (best == nullptr || word.start < bestStart || (word.start == bestStart && word.index < bestIndex))) {
      best = word.rule;
      best->MatchPos = bestStart = word.start;
    }
    if (best == nullptr) {
      out.append(esc, static_cast<std::size_t>(pos - 1));
      break;
    }
    const TPos length = best->MatchLength();
    out.append(esc, static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(bestStart - pos));
    best->DecorateTo(esc.substr(static_cast<std::size_t>(bestStart - 1), static_cast<std::size_t>(length)),
                     out);
    pos = bestStart + length;
  }
}

void TQorvel::BeginConversion() {
  for (const auto& rule : Rules) rule->ResetState();
}

void TQorvel::ConvertLines(const TLineList& src, TLineList& dst) {
  dst.Clear();
  BeginConversion();
  const std::size_t n = src.Count();
  AnsiText out;
  for (std::size_t i = 0; i < n; ++i) {
    out.clear();
    ConvertLineTo(src.Get(i), out);
    dst.Add(out);
  }
  if (dst.Count() > 0) {
    dst.Insert(0, AnsiText(kPreOpen));
    dst.Append(AnsiText(kPreClose));
  }
}

AnsiText TReferenceConverter::ConvertLine(const AnsiText& line) {
  const AnsiText esc = TQorvel::EscapeHtml(line);
  const TPos len = static_cast<TPos>(esc.size());
  AnsiText out;
  TPos pos = 1;
  while (pos <= len) {
    THighlight* best = nullptr;
    for (const auto& rule : rules_) {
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

void TReferenceConverter::ConvertLines(const TLineList& src, TLineList& dst) {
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
