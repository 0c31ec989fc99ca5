#include <algorithm>

#include "HtmlUnit.h"
#include "LineScan.h"

namespace {

TPos Length(const AnsiText& s) { return static_cast<TPos>(s.size()); }

unsigned char ByteAt(const AnsiText& s, TPos i) {
  return static_cast<unsigned char>(s[static_cast<std::size_t>(i - 1)]);
}

// How far the answer of a search from base holds: up to the occurrence it
// found (from there on it would be found again), or, without one, up to the
// NUL that ended the search.
TPos ValidThrough(const TLineScan& scan, TPos base, TPos found) {
  return found != 0 ? found : scan.NextNul(base);
}

}  // namespace

bool THighlight::FindMatchIn(const TLineScan& scan, TPos from) {
  MatchValidThrough = from;
  return FindMatch(AnsiText(scan.Line()), from);
}

void THighlight::DecorateTo(std::string_view token, AnsiText& out) {
  out += OpenTag;
  out += token;
  out += CloseTag;
}

AnsiText THighlight::Decorate(const AnsiText& token) {
  AnsiText out;
  DecorateTo(token, out);
  return out;
}

THighlightReserved::THighlightReserved(const AnsiText& pattern, TTag openTag, TTag closeTag)
    : THighlight(pattern, std::move(openTag), std::move(closeTag)), needle_(SearchNeedle(pattern)) {}

bool THighlightReserved::FindMatch(const AnsiText& line, TPos from) {
  TPos base = from;
  AnsiText rest = Slice(line, from, Length(line));
  const TPos n = Length(Pattern);
  const AnsiText folded = FoldUpper(Pattern);
  while (!rest.empty()) {
    const TPos rel = FindOnBoundary(folded, FoldUpper(rest));
    if (rel == 0) return false;
    const TPos start = base + rel - 1;
    if (StandsAlone(line, start)) {
      MatchPos = start;
      return true;
    }
    rest = Slice(rest, rel + n, Length(line));
    base = start + n;
  }
  return false;
}

// The search from base, as FindMatch's FindOnBoundary on the rest of the line
// from base finds it: the first occurrence that is not a trail byte from base.
TPos THighlightReserved::FirstVisible(const TLineScan& scan, TPos base) const {
  auto it = std::lower_bound(occurrences_.begin(), occurrences_.end(), base);
  const TPos end = scan.NextNul(base);
  for (; it != occurrences_.end() && *it < end; ++it) {
    if (!scan.TrailFrom(*it, base)) return it - occurrences_.begin();
  }
  return -1;
}

// The bytes around the word are read in the whole line, not in the probed part.
bool THighlightReserved::StandsAlone(const AnsiText& line, TPos start) const {
  const TPos n = Length(Pattern);
  return (start == 1 || IsDelimiter(ByteAt(line, start - 1))) &&
         (start + n - 1 >= Length(line) || IsDelimiter(ByteAt(line, start + n)));
}

bool THighlightReserved::StandsAloneIn(const TLineScan& scan, TPos start) const {
  const TPos n = Length(Pattern);
  return (start == 1 || IsDelimiter(scan.At(start - 1))) &&
         (start + n - 1 >= scan.Length() || IsDelimiter(scan.At(start + n)));
}

bool THighlightKeyword::StandsAlone(const AnsiText& line, TPos start) const {
  const TPos n = Length(Pattern);
  const auto inWord = [&](TPos i) {
    return IsSqlWordByte(ByteAt(line, i)) || ByteClassAt(line, i) == TByteClass::Trail;
  };
  return (start == 1 || (!inWord(start - 1) && ByteAt(line, start - 1) != '&')) &&
         (start + n - 1 >= Length(line) || !inWord(start + n));
}

bool THighlightKeyword::StandsAloneIn(const TLineScan& scan, TPos start) const {
  const TPos n = Length(Pattern);
  const auto inWord = [&](TPos i) {
    return IsSqlWordByte(scan.At(i)) || scan.ClassInLine(i) == TByteClass::Trail;
  };
  return (start == 1 || (!inWord(start - 1) && scan.At(start - 1) != '&')) &&
         (start + n - 1 >= scan.Length() || !inWord(start + n));
}

bool THighlightReserved::MayMatchIn(const TLineScan& scan) const { return scan.MayHold(needle_); }

// FindMatch visits occurrences one after another, each search resuming after
// the occurrence it skipped. Where it goes after visiting an occurrence
// depends on that occurrence alone, so each line's answers are worked out
// once per occurrence and remembered.
bool THighlightReserved::FindMatchIn(const TLineScan& scan, TPos from) {
  MatchValidThrough = scan.Length();
  if (needle_.empty()) return false;
  if (serial_ != scan.Serial()) {
    serial_ = scan.Serial();
    scan.ListOccurrences(needle_, occurrences_);
    accepted_.assign(occurrences_.size(), -2);
  }
  std::int64_t j = FirstVisible(scan, from);
  // Up to the first occurrence a search from here visits, a later search
  // visits the same one first and goes the same way.
  MatchValidThrough = j >= 0 ? occurrences_[static_cast<std::size_t>(j)] : scan.NextNul(from);
  path_.clear();
  std::int64_t result = -1;
  while (j >= 0) {
    if (accepted_[static_cast<std::size_t>(j)] != -2) {
      result = accepted_[static_cast<std::size_t>(j)];
      break;
    }
    const TPos start = occurrences_[static_cast<std::size_t>(j)];
    path_.push_back(j);
    if (StandsAloneIn(scan, start)) {
      result = j;
      break;
    }
    const TPos next = start + Length(Pattern);
    j = next > scan.Length() ? -1 : FirstVisible(scan, next);
  }
  for (std::int64_t visited : path_) accepted_[static_cast<std::size_t>(visited)] = result;
  if (result < 0) return false;
  MatchPos = occurrences_[static_cast<std::size_t>(result)];
  return true;
}

THighlightComment::THighlightComment(const AnsiText& pattern, TTag openTag, TTag closeTag)
    : THighlight(pattern, std::move(openTag), std::move(closeTag)), needle_(SearchNeedle(pattern)) {}

bool THighlightComment::FindMatch(const AnsiText& line, TPos from) {
  const TPos rel = FindFolded(Pattern, line, from);
  if (rel == 0) return false;
  MatchPos = from + rel - 1;
  CommentLength = Length(line) - MatchPos + 1;
  return true;
}

bool THighlightComment::MayMatchIn(const TLineScan& scan) const { return scan.MayHold(needle_); }

bool THighlightComment::FindMatchIn(const TLineScan& scan, TPos from) {
  const TPos start = scan.Find(needle_, from);
  MatchValidThrough = ValidThrough(scan, from, start);
  if (start == 0) return false;
  MatchPos = start;
  CommentLength = scan.Length() - start + 1;
  return true;
}

THighlightString::THighlightString(const AnsiText& pattern, TTag openTag, TTag closeTag)
    : THighlight({}, std::move(openTag), std::move(closeTag)),
      QuoteChar(pattern.empty() ? '\0' : pattern[0]),
      needle_(SearchNeedle(AnsiText(1, QuoteChar))) {}

bool THighlightString::FindMatch(const AnsiText& line, TPos from) {
  const TPos rel = FindFolded(AnsiText(1, QuoteChar), line, from);
  if (rel == 0) return false;
  const TPos start = from + rel - 1;
  const TPos len = Length(line);
  TPos close = start;
  for (TPos b = start + 1; b <= len;) {
    // No byte of a double-byte character is ever a quote.
    if (ByteClassAt(line, b) != TByteClass::Single ||
        ByteAt(line, b) != static_cast<unsigned char>(QuoteChar)) {
      ++b;
    } else if (b >= len || ByteAt(line, b + 1) != static_cast<unsigned char>(QuoteChar)) {
      close = b;
      break;
    } else {
      b += 2;  // a doubled quote stands for one quote inside the literal
    }
  }
  if (close == start) close = len;
  StringLength = close - start + 1;
  MatchPos = start;
  return true;
}

bool THighlightString::MayMatchIn(const TLineScan& scan) const { return scan.MayHold(needle_); }

bool THighlightString::FindMatchIn(const TLineScan& scan, TPos from) {
  const TPos start = scan.Find(needle_, from);
  MatchValidThrough = ValidThrough(scan, from, start);
  if (start == 0) return false;
  // The closing quote is the first quote byte after the opening one that is a
  // character of its own and not doubled; classes read on the whole line.
  const std::string_view line = scan.Line();
  const TPos len = scan.Length();
  TPos close = len;
  for (std::size_t at = line.find(QuoteChar, static_cast<std::size_t>(start));
       at != std::string_view::npos;) {
    const TPos b = static_cast<TPos>(at) + 1;
    if (scan.ClassInLine(b) != TByteClass::Single) {
      at = line.find(QuoteChar, at + 1);
    } else if (b >= len || line[at + 1] != QuoteChar) {
      close = b;
      break;
    } else {
      at = line.find(QuoteChar, at + 2);
    }
  }
  MatchPos = start;
  StringLength = close - start + 1;
  return true;
}

THighlightMultiComment::THighlightMultiComment(const AnsiText& pattern, TTag openTag, TTag closeTag)
    : THighlight({}, std::move(openTag), std::move(closeTag)) {
  const std::size_t comma = pattern.find(',');
  StartMark = pattern.substr(0, comma);
  if (comma != AnsiText::npos) EndMark = pattern.substr(comma + 1);
  startNeedle_ = SearchNeedle(StartMark);
  endNeedle_ = SearchNeedle(EndMark);
}

bool THighlightMultiComment::FindMatch(const AnsiText& line, TPos from) {
  if (InComment) {
    const TPos rel = FindFolded(EndMark, line, from);
    foundEndMark_ = rel != 0;
    MatchPos = from;
    CommentLength = foundEndMark_ ? rel + Length(EndMark) - 1 : Length(line) - from + 1;
    return true;
  }
  const TPos rel = FindFolded(StartMark, line, from);
  if (rel == 0) return false;
  const TPos start = from + rel - 1;
  const TPos rel2 = FindFolded(EndMark, line, start + Length(StartMark));
  foundEndMark_ = rel2 != 0;
  MatchPos = start;
  CommentLength = foundEndMark_ ? Length(StartMark) + rel2 + Length(EndMark) - 1 : Length(line) - start + 1;
  return true;
}

// Inside a comment every probe finds the rest of it.
bool THighlightMultiComment::MayMatchIn(const TLineScan& scan) const {
  return InComment || scan.MayHold(startNeedle_);
}

bool THighlightMultiComment::FindMatchIn(const TLineScan& scan, TPos from) {
  const TPos len = scan.Length();
  if (InComment) {
    const TPos end = scan.Find(endNeedle_, from);
    foundEndMark_ = end != 0;
    MatchPos = from;
    MatchValidThrough = from;  // the token starts wherever the probe does
    CommentLength = foundEndMark_ ? end - from + Length(EndMark) : len - from + 1;
    return true;
  }
  const TPos start = scan.Find(startNeedle_, from);
  MatchValidThrough = ValidThrough(scan, from, start);
  if (start == 0) return false;
  // The end mark is looked for only after the start mark.
  const TPos endBase = start + Length(StartMark);
  TPos end = 0;
  const bool knownAbsent = noEndSerial_ == scan.Serial() && endBase >= noEndFrom_ && endBase < noEndUntil_;
  if (endBase <= len && !knownAbsent) {
    bool passedOver = false;
    end = scan.Find(endNeedle_, endBase, passedOver);
    if (end == 0 && !passedOver) {
      noEndSerial_ = scan.Serial();
      noEndFrom_ = endBase;
      noEndUntil_ = scan.NextNul(endBase);
    }
  }
  foundEndMark_ = end != 0;
  MatchPos = start;
  CommentLength = foundEndMark_ ? end - start + Length(EndMark) : len - start + 1;
  return true;
}

void THighlightMultiComment::DecorateTo(std::string_view token, AnsiText& out) {
  if (!InComment) OpenPending = true;
  if (foundEndMark_) {
    ClosePending = true;
    InComment = false;
  } else {
    InComment = true;
  }
  if (OpenPending) {
    out += OpenTag;
    OpenPending = false;
  }
  out += token;
  if (ClosePending) {
    out += CloseTag;
    ClosePending = false;
  }
}

void THighlightMultiComment::ResetState() {
  OpenPending = false;
  ClosePending = false;
  InComment = false;
  foundEndMark_ = false;
}
