// The page in the formats that other programs paste: an HTML fragment whose
// markup carries its own look, an RTF document and plain text; and the page
// with style attributes in place of its classes. Each reads the page (or the
// converter's marked-up lines) as it streams by, in one pass. Tested by
// tests/formats_test.cpp, and in an office suite and a browser by
// tests/office_check.py and tests/inline_colours.sh.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TextOps.h"

// What the formats can carry of a text's look.
struct TLook {
  std::optional<std::uint32_t> colour;  // 0xRRGGBB
  bool bold = false;
  bool italic = false;
  friend bool operator==(const TLook&, const TLook&) = default;
};

// Reads a CSS declaration list ("color:#0000ff;font-weight:bold;") over base.
// Properties and values the formats cannot carry are passed over.
TLook ReadDeclarations(std::string_view declarations, TLook base);

// A page's style sheet, as far as class selectors go: ".comment{...}" and
// "pre.code{...}". Selectors of another shape are passed over.
class TStyleSheet {
 public:
  // Adds the rules of a style element's text (its "<!--" and "-->" too).
  void Read(std::string_view css);
  // The declarations for an element of tag (lower case) with the classes of
  // classAttr, in the sheet's order; empty when the sheet styles none of them.
  std::string DeclarationsFor(std::string_view tag, std::string_view classAttr) const;
  // Whether the sheet styles class name on an element of tag.
  bool Styles(std::string_view tag, std::string_view name) const;

 private:
  struct TRule {
    std::string tag;  // empty: any element
    std::string name;
    std::string declarations;
  };
  std::vector<TRule> rules_;
};

// The standard page's style sheet (Page.h), for text that comes without one.
TStyleSheet StandardStyleSheet();

// How the bytes of a text stand for characters.
class TCharCode {
 public:
  virtual ~TCharCode() = default;
  // The character that starts s (not empty): its length in bytes (at least
  // 1) and its code point, or none when those bytes are no character.
  virtual std::size_t Next(std::string_view s, std::optional<char32_t>& cp) const = 0;
  // Whether s (not empty) begins a character that more bytes would finish.
  virtual bool Unfinished(std::string_view s) const = 0;
  // The bytes of cp, or none when the code cannot write it.
  virtual std::optional<std::string> Encode(char32_t cp) const = 0;
  // The Windows code page an RTF document declares for these bytes.
  virtual int AnsiCodePage() const = 0;
  // The name a page in these bytes declares.
  virtual std::string Charset() const = 0;
};

// UTF-8 for "UTF-8", "none" and every name iconv does not know; else the
// named code set ("cp932", "SHIFT_JIS", "ISO-8859-1"...), its double-byte
// characters told by LeadByteSet.
std::unique_ptr<TCharCode> CharCodeFor(std::string_view name);

// Takes the text of a page and its look, run by run, and writes a format.
class TFormatWriter {
 public:
  virtual ~TFormatWriter() = default;
  // Bytes of text in the page's code, none of them a line break.
  virtual void Text(std::string_view bytes, const TLook& look) = 0;
  // A character the page wrote as an entity ("&#x8868;", "&nbsp;").
  virtual void Char(char32_t cp, const TLook& look) = 0;
  virtual void LineBreak() = 0;
  // Writes what the format needs after the last line.
  virtual void Finish() = 0;
};

enum class TFormat { InlineHtml, Rtf, PlainText };

// The looks a text's markup and style sheet name, so that an RTF document
// can list their colours before its first line.
std::vector<std::uint32_t> ColoursOf(std::string_view markup);

// A writer of format that appends to out. colours: every colour the text
// uses (ColoursOf); a colour not among them is written as the text's own.
std::unique_ptr<TFormatWriter> MakeFormatWriter(TFormat format, const TCharCode& code,
                                                std::vector<std::uint32_t> colours, AnsiText& out);

// Turns a page streamed in pieces into another text, appended to out.
class TPageFilter {
 public:
  virtual ~TPageFilter() = default;
  virtual void Feed(std::string_view bytes, AnsiText& out) = 0;
  // Ends the text: what an unfinished tag or entity held goes out as text.
  virtual void Finish(AnsiText& out) = 0;
};

// The text of a page and its look, in format. Text inside head, style,
// script and title elements is not shown; outside a pre element, a stretch
// of blanks alone between two tags is not either. Markup no format can carry
// is dropped, its text kept; entities are undone.
std::unique_ptr<TPageFilter> MakeFormatFilter(TFormat format, const TCharCode& code,
                                              std::vector<std::uint32_t> colours);

// The page as it is, each class the style sheet styles replaced by its
// declarations in a style attribute: a page whose looks survive an editor
// that drops style elements. A page without a style element is read with
// the standard one.
std::unique_ptr<TPageFilter> MakeInlineStyleFilter();

// A whole page in format, for the clipboard.
AnsiText FormatPage(std::string_view page, TFormat format, const TCharCode& code);
