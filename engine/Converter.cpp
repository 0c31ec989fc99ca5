#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ByteSearch.h"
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
  // The index takes the words of one kind; those of the other are probed.
  const TRunBreaks breaks = TWordIndex::BreaksFor(Rules);
  scan_ = std::make_unique<TLineScan>(breaks);
  words_ = std::make_unique<TWordIndex>(breaks);
  probed_.clear();
  scan_->Watch(0);
  for (std::size_t i = 0; i < Rules.size(); ++i) {
    if (words_->Handles(*Rules[i])) {
      words_->Add(*Rules[i], i);
      continue;
    }
    probed_.push_back({Rules[i].get(), i});
    for (const std::string_view needle : Rules[i]->Needles()) {
      if (needle.empty()) continue;
      const auto first = static_cast<unsigned char>(needle[0]);
      scan_->Watch(first);
      if (first >= 'A' && first <= 'Z') scan_->Watch(first + 0x20);
    }
  }
}

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace {

// Whether any of the eight bytes in w is c.
[[maybe_unused]] inline bool HasByte(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (0x0101010101010101ull * c);
  return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

}  // namespace

void TQorvel::EscapeHtmlTo(std::string_view s, AnsiText& out) {
  // Every byte is escaped, NUL bytes and stray lead bytes notwithstanding: none
  // of the three can be the second byte of a double-byte character.
  std::size_t done = 0;
  std::size_t i = 0;
  while (i < s.size()) {
#if defined(__SSE2__)
    if (i + 16 <= s.size()) {
      if (SpecialBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i))) == 0) {
        i += 16;
        continue;
      }
    }
#else
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!HasByte(w, '&') && !HasByte(w, '<') && !HasByte(w, '>')) {
        i += 8;
        continue;
      }
    }
#endif
    const std::size_t stop = std::min(s.size(), i + 16);
    for (; i < stop; ++i) {
      const char c = s[i];
      if (c != '&' && c != '<' && c != '>') continue;
      out.append(s, done, i - done);
      out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
      done = i + 1;
    }
  }
  out.append(s, done);
}

AnsiText TQorvel::EscapeHtml(const AnsiText& s) {
  AnsiText out;
  out.reserve(s.size());
  EscapeHtmlTo(s, out);
  return out;
}

namespace {

// Calls that return whole lines keep their output: no sink takes part of it.
class TWithoutSink {
 public:
  explicit TWithoutSink(TOutputSink*& sink) : sink_(sink), saved_(sink) { sink = nullptr; }
  ~TWithoutSink() { sink_ = saved_; }
  TWithoutSink(const TWithoutSink&) = delete;
  TWithoutSink& operator=(const TWithoutSink&) = delete;

 private:
  TOutputSink*& sink_;
  TOutputSink* saved_;
};

}  // namespace

AnsiText TQorvel::ConvertLine(const AnsiText& line) {
  const TWithoutSink whole(sink_);
  AnsiText out;
  ConvertLineTo(line, out);
  return out;
}

void TQorvel::ConvertLineTo(std::string_view line, AnsiText& out) { Convert(line, false, out); }

void TQorvel::ConvertLinesTo(std::string_view lines, std::string_view eol, AnsiText& out) {
  // One copy of the whole text, padded, instead of one a line.
  if (block_.size() < lines.size() + TLineScan::kPadding) block_.resize(lines.size() + TLineScan::kPadding);
  if (!lines.empty()) std::memcpy(block_.data(), lines.data(), lines.size());
  const char* p = block_.data();
  const char* const end = p + lines.size();
  while (p < end) {
    const char* lf = FindLf(p, end);
    if (lf == nullptr) lf = end;  // text that ends without its LF still ends a line
    Convert(std::string_view(p, static_cast<std::size_t>(lf - p)), true, out);
    if (eol.size() == 1) {
      out.push_back(eol[0]);
    } else {
      out.append(eol);
    }
    p = lf + 1;
  }
}

void TQorvel::Convert(std::string_view line, bool padded, AnsiText& out) {
  if (line.empty()) return;
  // Room reserved but not yet written costs no memory; a long line's output
  // then does not double and copy on its way, unless it goes out in blocks.
  if (line.size() > (1u << 16) && sink_ == nullptr) out.reserve(out.size() + 4 * line.size());
  scan_->Reset(line, padded);
  const std::string_view esc = scan_->Line();
  const TPos len = scan_->Length();
  // Most lines lack the marks of most probed rules; those sit the line out.
  // A line without any of their first bytes, the most common, is settled
  // without asking each rule while all of them need one.
  active_.clear();
  if (scan_->HoldsWatched() || !AllNeedNeedles()) {
    for (TProbed& p : probed_) {
      if (!p.rule->MayMatchIn(*scan_)) continue;
      p.through = 0;
      active_.push_back(&p);
    }
  }
  // Where only words can match, a short line is written in one go. Lead
  // bytes change nothing then: a word starts after a byte below 0x80, never
  // inside a character.
  if (active_.empty() && len <= static_cast<TPos>(TWordIndex::kShortLine) && scan_->NextNul(1) > len) {
    words_->WriteShortLine(*scan_, out);
    return;
  }
  const bool doubleByte = !LeadByteSet.IsEmpty();
  const TProbed* best = nullptr;
  TWordIndex::TBound bound{0, 0, 0};
  TPos pos = 1;
  while (pos <= len) {
    // After a byte with a lead byte's value an answer may read characters
    // differently from here: unless that byte was the second byte of a
    // character as the answer read the line, then every later byte is read
    // alike from either place.
    const bool afterLead = doubleByte && pos > 1 && scan_->IsLeadAt(pos - 1);
    if (pos > bound.stable || afterLead) {
      best = nullptr;
      bound.stable = len + 1;
      // Rules in list order: on equal starts the earlier one keeps the place.
      for (TProbed* const a : active_) {
        TProbed& p = *a;
        const bool readAnew = afterLead && p.base < pos && !scan_->TrailFrom(pos - 1, p.base);
        if (pos > p.through || readAnew) {
          p.found = p.rule->FindMatchIn(*scan_, pos);
          p.start = p.rule->MatchPos;
          p.through = p.rule->MatchValidThrough;
          p.base = pos;
        }
        // A taken match is always probed again: the next position lies past it.
        bound.stable = std::min(bound.stable, p.found ? std::min(p.through, p.start) : p.through);
        if (p.found && (best == nullptr || p.start < best->start)) best = &p;
      }
      bound.limit = best != nullptr ? best->start : len + 1;
      bound.limitIndex = best != nullptr ? best->index : SIZE_MAX;
    }
    if (sink_ != nullptr && out.size() >= TOutputSink::kDrainAt) sink_->Drain(out);
    if (words_->WriteWords(*scan_, pos, bound, out, sink_)) continue;
    if (best == nullptr) {
      out.append(esc, static_cast<std::size_t>(pos - 1));
      break;
    }
    THighlight* rule = best->rule;
    const TPos start = best->start;
    const TPos length = rule->MatchLength();
    out.append(esc, static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(start - pos));
    rule->DecorateTo(esc.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length)), out);
    need_ = TNeed::Unknown;
    pos = start + length;
  }
}

namespace {

// Converted lines form one pre element; without lines there is none.
void WrapInPre(TLineList& dst) {
  if (dst.Count() == 0) return;
  dst.Insert(0, AnsiText(kPreOpen));
  dst.Append(AnsiText(kPreClose));
}

void CloseOpenTokens(TRules& rules, AnsiText& out) {
  for (const auto& rule : rules) {
    if (!rule->InsideToken()) continue;
    out += rule->CloseTag;
    rule->ResetState();
  }
}

}  // namespace

void TQorvel::BeginConversion() {
  for (const auto& rule : Rules) rule->ResetState();
  need_ = TNeed::Unknown;
}

void TQorvel::EndConversion(AnsiText& out) {
  CloseOpenTokens(Rules, out);
  need_ = TNeed::Unknown;
}

bool TQorvel::AllNeedNeedles() {
  if (need_ == TNeed::Unknown) {
    need_ =
        std::all_of(probed_.begin(), probed_.end(), [](const TProbed& p) { return p.rule->NeedsNeedle(); })
            ? TNeed::All
            : TNeed::NotAll;
  }
  return need_ == TNeed::All;
}

void TQorvel::ConvertLines(const TLineList& src, TLineList& dst) {
  const TWithoutSink whole(sink_);
  dst.Clear();
  BeginConversion();
  const std::size_t n = src.Count();
  AnsiText out;
  for (std::size_t i = 0; i < n; ++i) {
    out.clear();
    ConvertLineTo(src.Get(i), out);
    if (i + 1 == n) EndConversion(out);
    dst.Add(out);
  }
  WrapInPre(dst);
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

void TReferenceConverter::EndConversion(AnsiText& out) { CloseOpenTokens(rules_, out); }

void TReferenceConverter::ConvertLines(const TLineList& src, TLineList& dst) {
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

void TStringLineList::Insert(std::size_t i, const AnsiText& line) {
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(std::min(i, lines_.size())), line);
}
