// Random conversion cases built from a stream of bytes, so that the seeded
// differential test and the fuzzer share one decoder: a rule set of all eight
// kinds in any order, and texts made of the pieces rules trip over.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HtmlUnit.h"

struct TRuleSpec {
  // 0 word, 1 line comment, 2 string, 3 multi-line comment, 4 keyword, 5 quoted,
  // 6 line mark, 7 data block
  int kind;
  AnsiText pattern, openTag, closeTag;
};

struct TConversionCase {
  const char* codePage = "none";
  std::vector<TRuleSpec> rules;
  std::vector<std::vector<AnsiText>> texts;  // converted one after another
};

class TByteSource {
 public:
  explicit TByteSource(std::string_view bytes) : bytes_(bytes) {}
  unsigned Next(unsigned range) {
    if (range <= 1) return 0;
    const unsigned b = at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : 0;
    return b % range;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

inline AnsiText Pieces(TByteSource& src, unsigned atMost) {
  // Entities and the letters of one, delimiters, other bytes around words,
  // quotes, comment marks, case pairs, and double-byte characters whose
  // second byte is a backslash, a letter, a bracket or a lead byte.
  // Then what the quoting kinds look for: escapes, dollar tags, q'[ ]',
  // prefixes and marks bound to the line.
  static const std::array<std::string_view, 45> kPieces = {
      "a",        "S",  "se",   "SE",       "(",        ")",        " ",    ";",       "\t",
      "--",       "/*", "*/",   "'",        "''",       "\"",       ",",    "&lt;",    "&amp;",
      "&gt;",     "<",  "&",    "\x83\x5C", "\x83\x41", "\x81\x81", "\x95", {"\0", 1}, "x",
      "\x81",     "A",  "\xE0", ".",        "@",        "_",        "1",    "lt",      "\x83[",
      "\xC3\xA9", "\\", "$",    "$a$",      "q'[",      "]'",       "E'",   "REM",     "\\."};
  AnsiText out;
  const unsigned n = src.Next(atMost + 1);
  for (unsigned i = 0; i < n; ++i) out += kPieces[src.Next(kPieces.size())];
  return out;
}

inline TConversionCase DecodeCase(std::string_view bytes) {
  TByteSource src(bytes);
  TConversionCase c;
  static const char* const kCodePages[] = {"none", "cp932", "cp936"};
  c.codePage = kCodePages[src.Next(3)];
  const unsigned rules = 1 + src.Next(7);
  for (unsigned i = 0; i < rules; ++i) {
    TRuleSpec r;
    r.kind = static_cast<int>(src.Next(8));
    switch (r.kind) {
      case 0:
      case 1:
      case 4:
        r.pattern = Pieces(src, 3);
        break;
      case 2: {
        static const char kQuotes[] = {'\'', '"', 'a', 'S', '\x83', '\x5C', '\0', ';'};
        r.pattern = AnsiText(1, kQuotes[src.Next(sizeof kQuotes)]);
        break;
      }
      case 3:
      case 7: {
        // In this order whatever the compiler: the two halves of one
        // expression may be read either way round.
        const AnsiText start = Pieces(src, 2);
        const AnsiText end = Pieces(src, 2);
        r.pattern = start + "," + end;
        break;
      }
      case 5: {
        static const char* const kMarks[] = {"'", "\"", "/*", "*/",   "$", "E'", "q'",
                                             "[", "]",  "a",  "\x83", "<", "''", "$$"};
        static const char* const kOptions[] = {" escape=\\", " escape='", " escape=\x83", " doubled",
                                               " nested",    " tag",      " delimiter",   " code"};
        const AnsiText open = kMarks[src.Next(std::size(kMarks))];
        r.pattern = open + " " + kMarks[src.Next(std::size(kMarks))];
        for (unsigned k = src.Next(4); k > 0; --k) r.pattern += kOptions[src.Next(std::size(kOptions))];
        break;
      }
      case 6: {
        static const char* const kOptions[] = {"", " spaced", " first", " first spaced"};
        r.pattern = Pieces(src, 2) + kOptions[src.Next(4)];
        break;
      }
    }
    const std::string id = std::to_string(i);
    // Now and then a tag long enough that a few words fill the output's batch.
    r.openTag = "[" + id + (src.Next(8) == 0 ? std::string(700, '=') : "") + "]";
    r.closeTag = src.Next(4) == 0 ? "" : "[/" + id + "]";
    c.rules.push_back(std::move(r));
  }
  const unsigned texts = 1 + src.Next(3);
  for (unsigned t = 0; t < texts; ++t) {
    std::vector<AnsiText> lines(src.Next(5));
    for (AnsiText& line : lines) line = Pieces(src, 16);
    c.texts.push_back(std::move(lines));
  }
  return c;
}

inline TRules BuildRules(const std::vector<TRuleSpec>& specs) {
  TRules rules;
  for (const TRuleSpec& r : specs) {
    static const char* const kKeywords[] = {"WORD",    "LINECOMMENT", "STRING",   "MULTICOMMENT",
                                            "KEYWORD", "QUOTED",      "LINEMARK", "DATABLOCK"};
    const TRuleClass* cls = RuleClassOf(kKeywords[r.kind]);
    if (!r.pattern.empty() && cls->Accepts(r.pattern))
      rules.push_back(cls->Construct(r.pattern, r.openTag, r.closeTag));
  }
  return rules;
}

// The lines joined by LF (the last one's too, unless lastLf is false),
// converted whole by a fast converter of specs under the line end given.
inline AnsiText ConvertWhole(const std::vector<TRuleSpec>& specs, const std::vector<AnsiText>& lines,
                             TLineEnd end, bool lastLf = true) {
  AnsiText whole;
  for (std::size_t k = 0; k < lines.size(); ++k)
    whole += lines[k] + (k + 1 < lines.size() || lastLf ? "\n" : "");
  TQorvel fast(BuildRules(specs));
  AnsiText got;
  fast.BeginText(end);
  fast.AppendLines(whole, got);
  fast.EndText(got);
  return got;
}

// The count lines of the reference's output (past the pre element's start),
// each followed by the line end given.
inline AnsiText WithLineEnds(const TStringLineList& converted, std::size_t count, TLineEnd end) {
  AnsiText text;
  for (std::size_t k = 0; k < count; ++k) text += converted.Get(k + 1) + std::string(LineEndText(end));
  return text;
}

// Converts every text of the case with the fast converter and the reference,
// the fast one also with the text given whole (its lines ended by LF);
// returns a description of the first difference, or "" when they agree.
inline std::string CompareConverters(const TConversionCase& c) {
  SetLeadByteSetByName(c.codePage);
  TQorvel fast(BuildRules(c.rules));
  TRules referenceRules = BuildRules(c.rules);
  TReferenceConverter reference(referenceRules);
  for (const auto& text : c.texts) {
    TStringLineList src(text), got, want;
    fast.ConvertLines(src, got);
    reference.ConvertLines(src, want);
    if (got.Lines() != want.Lines()) {
      for (std::size_t i = 0; i < std::min(got.Count(), want.Count()); ++i) {
        if (got.Get(i) != want.Get(i))
          return "line " + std::to_string(i) + ": got " + got.Get(i) + " want " + want.Get(i);
      }
      return "line counts differ";
    }
    AnsiText whole;
    AnsiText wantWhole;
    for (std::size_t i = 0; i < text.size(); ++i) {
      whole += text[i] + "\n";
      wantWhole += want.Get(i + 1) + "\n";  // past the pre element's start
    }
    AnsiText gotWhole;
    fast.BeginText(TLineEnd::Lf);
    fast.AppendLines(whole, gotWhole);
    // What is still open closes on the last line, before its end.
    fast.EndText(gotWhole);
    if (gotWhole != wantWhole) return "whole text: got " + gotWhole + " want " + wantWhole;
    // And read where it stands, followed by padding that looks like marks and text.
    std::string padded = whole;
    while (padded.size() < whole.size() + TQorvel::kLinePadding) padded += "'/*-- x\n";
    AnsiText gotPadded;
    fast.BeginText(TLineEnd::Lf);
    fast.AppendLines(std::string_view(padded).substr(0, whole.size()), gotPadded, true);
    fast.EndText(gotPadded);
    if (gotPadded != wantWhole) return "whole text in place: got " + gotPadded + " want " + wantWhole;
  }
  return "";
}
