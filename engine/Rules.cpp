// The rule kinds' plain probes and their markup (Rules.h); their fast twins
// are in fast/Probes.cpp.
#include "Rules.h"

namespace {

TPos Length(const AnsiText& s) { return static_cast<TPos>(s.size()); }

unsigned char ByteAt(const AnsiText& s, TPos i) {
  return static_cast<unsigned char>(s[static_cast<std::size_t>(i - 1)]);
}

}  // namespace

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

// The bytes around the word are read in the whole line, not in the probed part.

bool THighlightReserved::StandsAlone(const AnsiText& line, TPos start) const {
  const TPos n = Length(Pattern);
  return (start == 1 || IsDelimiter(ByteAt(line, start - 1))) &&
         (start + n - 1 >= Length(line) || IsDelimiter(ByteAt(line, start + n)));
}

bool THighlightKeyword::StandsAlone(const AnsiText& line, TPos start) const {
  const TPos n = Length(Pattern);
  const auto inWord = [&](TPos i) {
    return IsSqlWordByte(ByteAt(line, i)) || ByteClassAt(line, i) == TByteClass::Trail;
  };
  return (start == 1 || (!inWord(start - 1) && ByteAt(line, start - 1) != '&')) &&
         (start + n - 1 >= Length(line) || !inWord(start + n));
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

void CloseOpenTokens(TRules& rules, AnsiText& out) {
  for (const auto& rule : rules) {
    if (!rule->InsideToken()) continue;
    out += rule->CloseTag;
    rule->ResetState();
  }
}

// Clones are built afresh from what the rule was made of, so that no probe's
// memory of a line passes to a converter whose lines it never saw.
std::unique_ptr<THighlight> THighlightReserved::Clone() const {
  return std::make_unique<THighlightReserved>(Pattern, OpenTag, CloseTag);
}

std::unique_ptr<THighlight> THighlightKeyword::Clone() const {
  return std::make_unique<THighlightKeyword>(Pattern, OpenTag, CloseTag);
}

std::unique_ptr<THighlight> THighlightComment::Clone() const {
  return std::make_unique<THighlightComment>(Pattern, OpenTag, CloseTag);
}

std::unique_ptr<THighlight> THighlightString::Clone() const {
  return std::make_unique<THighlightString>(AnsiText(1, QuoteChar), OpenTag, CloseTag);
}

std::unique_ptr<THighlight> THighlightMultiComment::Clone() const {
  return std::make_unique<THighlightMultiComment>(StartMark + "," + EndMark, OpenTag, CloseTag);
}
