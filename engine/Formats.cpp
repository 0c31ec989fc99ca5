// The page read as it streams by and written in another format (Formats.h).
#include "Formats.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>

namespace {

// Vertical tab is not in this set, unlike std::isspace, and the locale has no say. Tag parsing and
// the blanks held back outside pre both go by it.
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes from 0x80 up give where char is signed.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A start or end tag, and where its attributes stand in its text.
struct TTagParts {
  struct TAttribute {
    std::string name;  // lower case
    std::string value;
    std::size_t begin;  // the attribute's place in the tag's text, value and quotes included
    std::size_t end;
  };
  std::string name;  // lower case; empty for a comment, a doctype or "<?...>"
  bool closing = false;
  bool selfClosing = false;
  std::vector<TAttribute> attributes;

  // The name asked for must be in lower case, as the stored ones are. Of duplicate attributes the
  // first one wins. The pointer leads into the vector, so it lasts no longer than the unchanged
  // TTagParts.
  const TAttribute* Find(std::string_view attribute) const {
    for (const TAttribute& a : attributes) {
      if (a.name == attribute) return &a;
    }
    return nullptr;
  }
};

// Takes a whole tag as TMarkupScanner collects it, from "<" to ">". Attributes are kept in the
// order of the text and duplicates stay in; values are raw, with their entities not decoded.
TTagParts ParseTag(std::string_view raw) {
  TTagParts tag;
  if (raw.size() < 2 || raw[1] == '!' || raw[1] == '?') return tag;
  std::size_t i = 1;
  if (raw[i] == '/') {
    tag.closing = true;
    ++i;
  }
  // Every scan below stops here, so the final ">" is never taken into a name or a value.
  const std::size_t end = raw.size() - 1;  // the '>'
  const auto nameEnd = [&](std::size_t from) {
    while (from < end && !IsBlank(static_cast<unsigned char>(raw[from])) && raw[from] != '/' &&
           raw[from] != '>' && raw[from] != '=') {
      ++from;
    }
    return from;
  };
  std::size_t j = nameEnd(i);
  tag.name = Lower(raw.substr(i, j - i));
  i = j;
  while (i < end) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if (c == '/') {
      // Only a slash directly before the ">" counts: "<br/>" is self-closing, while in "<a / b>"
      // the slash is skipped like a blank.
      tag.selfClosing = i + 1 == end;
      ++i;
      continue;
    }
    const std::size_t begin = i;
    // nameEnd stops at once on a character such as "=", so at least one character is taken as the
    // name. Without that step the loop would stay at the same place for ever.
    j = std::max(nameEnd(i), i + 1);
    TTagParts::TAttribute attribute{Lower(raw.substr(i, j - i)), "", begin, j};
    i = j;
    while (i < end && IsBlank(static_cast<unsigned char>(raw[i]))) ++i;
    if (i < end && raw[i] == '=') {
      ++i;
      while (i < end && IsBlank(static_cast<unsigned char>(raw[i]))) ++i;
      if (i < end && (raw[i] == '"' || raw[i] == '\'')) {
        const std::size_t close = raw.find(raw[i], i + 1);
        // A value whose quote is not closed runs up to the ">".
        const std::size_t stop = close == std::string_view::npos || close > end ? end : close;
        attribute.value = raw.substr(i + 1, stop - i - 1);
        i = std::min(stop + 1, end);
      } else {
        // An unquoted value ends only at a blank or the ">", so in "<a href=x/>" the value is "x/"
        // and the tag does not count as self-closing.
        j = i;
        while (j < end && !IsBlank(static_cast<unsigned char>(raw[j]))) ++j;
        attribute.value = raw.substr(i, j - i);
        i = j;
      }
      // The range now covers the value too. In <p class="a"> the attribute begins at 3 and ends at
      // 12, where the ">" stands. TInlineStyleFilter cuts the tag by these offsets.
      attribute.end = i;
    }
    tag.attributes.push_back(std::move(attribute));
  }
  return tag;
}

// The character an entity ("&amp;", "&#60;", "&#x3c;") stands for.
std::optional<char32_t> EntityValue(std::string_view entity) {
  // Strips the "&" and the ";", so the entity must hold both. The scanner calls this only with at
  // least one character between them.
  const std::string_view name = entity.substr(1, entity.size() - 2);
  if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // Eight digits fit in 32 bits in either base (0xffffffff, 99999999), so the sum below cannot
    // wrap round before its range is checked.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    char32_t cp = 0;
    for (char c : digits) {
      const int d = c >= '0' && c <= '9'          ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
      if (d < 0) return std::nullopt;
      cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    // Surrogates and values past U+10FFFF are no characters. The caller then gets no value, and
    // the entity's own text is handed on instead.
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
    return cp;
  }
  // The names are compared with their case, so "&AMP;" is not found. An entity that is not listed
  // here comes out as the text it was written with.
  static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xa0}};
  for (const auto& [n, cp] : kNamed) {
    if (name == n) return cp;
  }
  return std::nullopt;
}

// What a scan of markup finds, in order.
class TMarkupHandler {
 public:
  virtual ~TMarkupHandler() = default;
  // Text between tags, with no "&" in it.
  virtual void OnText(std::string_view raw) = 0;
  // An entity, or a "&" that begins none (raw is then given as text).
  virtual void OnEntity(std::string_view raw, std::optional<char32_t> cp) = 0;
  // A tag, a comment, a doctype: "<" up to its ">".
  virtual void OnTag(std::string_view raw) = 0;
  // The whole text of a style element.
  virtual void OnStyleText(std::string_view css) = 0;
};

// Splits streamed markup into text, entities and tags. A "<" that starts no
// tag is text, as browsers read it.
class TMarkupScanner {
 public:
  explicit TMarkupScanner(TMarkupHandler& handler) : handler_(handler) {}

  // Input may be cut anywhere: state_, pending_ and quote_ carry an unfinished tag, entity or
  // style text over to the next call. The views given to the handler point into the input or into
  // pending_, so a handler must copy what it wants to keep.
  void Feed(std::string_view in) {
    std::string carried;
    std::size_t i = 0;
    while (i < in.size()) {
      switch (state_) {
        case TState::Text: {
          std::size_t j = i;
          while (j < in.size() && in[j] != '<' && in[j] != '&') ++j;
          // Text goes out at once, without waiting for its end, so one run of text can reach the
          // handler in several calls.
          if (j > i) handler_.OnText(in.substr(i, j - i));
          if (j == in.size()) return;
          state_ = in[j] == '<' ? TState::Tag : TState::Entity;
          pending_.assign(1, in[j]);
          i = j + 1;
          break;
        }
        case TState::Tag: {
          const auto c = static_cast<unsigned char>(in[i]);
          // The character after "<" decides whether a tag begins. In "a < b" the "<" is handed on
          // as text and i stays where it is, so that the blank is read again as text.
          if (pending_.size() == 1 && !std::isalpha(c) && c != '/' && c != '!' && c != '?') {
            handler_.OnText(pending_);
            state_ = TState::Text;
            break;
          }
          pending_ += static_cast<char>(c);
          ++i;
          const bool comment = pending_.rfind("<!--", 0) == 0;
          if (comment) {
            // A comment ends at "-->" alone, whatever quotes or ">" it holds. The shortest is
            // "<!---->", seven characters; the length test keeps the two opening dashes from
            // serving as the closing ones too.
            if (c == '>' && pending_.size() >= 7 && pending_.compare(pending_.size() - 3, 3, "-->") == 0)
              EndTag();
          } else if (quote_ != 0) {
            if (c == quote_) quote_ = 0;
          } else if ((c == '"' || c == '\'') && pending_.find_first_of(" \t\r\n=") != std::string::npos) {
            // Quotes count only once a blank or "=" has ended the tag's name. Inside them a ">"
            // does not end the tag, so <a title="x>y"> stays whole.
            quote_ = static_cast<char>(c);
          } else if (c == '>') {
            EndTag();
          }
          break;
        }
        case TState::Entity: {
          const auto c = static_cast<unsigned char>(in[i]);
          // The length limit keeps a stray "&" before a long word from holding back the text after
          // it.
          if ((std::isalnum(c) || c == '#') && pending_.size() < 32) {
            pending_ += static_cast<char>(c);
            ++i;
            break;
          }
          if (c == ';' && pending_.size() > 1) {
            pending_ += ';';
            ++i;
            handler_.OnEntity(pending_, EntityValue(pending_));
          } else {
            // The character that ended the run is not consumed, as it may itself be a "<" or "&".
            // "AT&T " gives the text "AT", then "&T" without a value, then the blank as text.
            handler_.OnEntity(pending_, std::nullopt);
          }
          state_ = TState::Text;
          break;
        }
        case TState::Style: {
          // Starts seven characters back, the length of "</style", so that an end tag split
          // between two pieces is found without searching the whole style text again.
          const std::size_t from = pending_.size() >= 7 ? pending_.size() - 7 : 0;
          pending_.append(in.substr(i));
          const std::size_t end = FindStyleEnd(from);
          if (end == std::string::npos) return;
          handler_.OnStyleText(std::string_view(pending_).substr(0, end));
          // The scan goes on as if the "<" of the end tag had just been read: it goes into
          // pending_, and the rest becomes the new input.
          std::string rest = pending_.substr(end + 1);
          pending_.assign(1, '<');
          state_ = TState::Tag;
          // The rest has to live outside this block because in will point at it. If in already
          // pointed into carried, its remaining bytes were copied to pending_ above, so the swap
          // loses nothing.
          carried.swap(rest);
          in = carried;
          i = 0;
          break;
        }
      }
    }
  }

  // What is still pending is handed on by its kind: an open style element as style text, a cut-off
  // tag or entity as plain text. The scanner then stands as at its start.
  void Finish() {
    if (state_ == TState::Style) {
      handler_.OnStyleText(pending_);
    } else if (state_ == TState::Entity) {
      handler_.OnEntity(pending_, std::nullopt);
    } else if (state_ == TState::Tag) {
      handler_.OnText(pending_);
    }
    pending_.clear();
    state_ = TState::Text;
    quote_ = 0;
  }

 private:
  enum class TState { Text, Tag, Entity, Style };

  // The handler sees the tag before the state changes, and pending_ is cleared last because the
  // handler's view points into it. An opening style tag switches to the Style state, where "<" and
  // "&" have no meaning of their own.
  void EndTag() {
    handler_.OnTag(pending_);
    const TTagParts tag = ParseTag(pending_);
    state_ = tag.name == "style" && !tag.closing && !tag.selfClosing ? TState::Style : TState::Text;
    pending_.clear();
  }

  std::size_t FindStyleEnd(std::size_t from) const {
    for (std::size_t at = pending_.find("</", from); at != std::string::npos;
         at = pending_.find("</", at + 1)) {
      // The length test asks that all five letters after "</" have arrived; otherwise the search
      // is repeated when more input comes. Case does not matter.
      if (at + 7 < pending_.size() + 1 && Lower(std::string_view(pending_).substr(at + 2, 5)) == "style")
        return at;
    }
    return std::string::npos;
  }

  TMarkupHandler& handler_;
  TState state_ = TState::Text;
  std::string pending_;
  char quote_ = 0;
};

// Seven characters and the closing null fill the buffer exactly; the mask keeps the number to six
// digits. 0xff gives "#0000ff".
std::string HexColour(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb & 0xffffff));
  return text;
}

// The fonts of every format: a monospace font for Latin text, then Japanese
// monospace ones for the rest.
constexpr std::string_view kLatinFont = "Courier New";
constexpr std::string_view kJapaneseFont = "MS Gothic";
constexpr std::string_view kFontList = "'Courier New','MS Gothic','IPAGothic',monospace";

// Drops the looks and passes the bytes on unchanged. Only characters that come as numbers are
// encoded, with "?" for one that the text's code cannot write. Both references must outlive the
// writer.
class TPlainWriter : public TFormatWriter {
 public:
  TPlainWriter(const TCharCode& code, AnsiText& out) : code_(code), out_(out) {}
  void Text(std::string_view bytes, const TLook&) override { out_.append(bytes); }
  void Char(char32_t cp, const TLook&) override { out_ += code_.Encode(cp).value_or("?"); }
  void LineBreak() override { out_ += '\n'; }
  void Finish() override {}

 private:
  const TCharCode& code_;
  AnsiText& out_;
};

// A pre element whose spans say their look in style attributes; a span
// never runs over a line break, so that an editor that makes a paragraph of
// each line keeps every colour.
class TInlineHtmlWriter : public TFormatWriter {
 public:
  // The opening markup goes into out during construction, before any text can be written.
  TInlineHtmlWriter(const TCharCode& code, AnsiText& out) : out_(out) {
    out_ += "<meta charset=\"" + code.Charset() + "\"><pre style=\"font-family:" + std::string(kFontList) +
            ";font-size:10pt;color:#000000;background-color:#ffffff;\">";
  }
  void Text(std::string_view bytes, const TLook& look) override {
    Start(look);
    for (const char c : bytes) {
      const std::string_view entity = EntityOf(static_cast<unsigned char>(c));
      if (entity.empty()) {
        out_ += c;
      } else {
        out_ += entity;
      }
    }
  }
  // A numeric reference does not depend on the charset: U+00A0 becomes "&#160;".
  void Char(char32_t cp, const TLook& look) override {
    Start(look);
    out_ += "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
  }
  void LineBreak() override {
    Stop();
    // A parser drops the line break right after <pre>: an empty first line needs a second.
    if (first_) out_ += '\n';
    first_ = false;
    out_ += '\n';
  }
  void Finish() override {
    Stop();
    out_ += "</pre>";
  }

 private:
  // Text of an unchanged look continues the open span. A plain look gets no span and leaves open_
  // empty. Bold text in 0xff0000 opens a span with "color:#ff0000;font-weight:bold;". Any text
  // also ends the special case of the empty first line.
  void Start(const TLook& look) {
    first_ = false;
    if (open_ && *open_ == look) return;
    Stop();
    if (look == TLook{}) return;
    std::string style;
    if (look.colour) style += "color:" + HexColour(*look.colour) + ";";
    if (look.bold) style += "font-weight:bold;";
    if (look.italic) style += "font-style:italic;";
    out_ += "<span style=\"" + style + "\">";
    open_ = look;
  }
  void Stop() {
    if (open_ && !(*open_ == TLook{})) out_ += "</span>";
    open_.reset();
  }

  AnsiText& out_;
  std::optional<TLook> open_;
  bool first_ = true;
};

// An RTF document of one paragraph a line, 10 pt, in the fonts of the HTML
// fragment. Every byte outside printable ASCII is written as a character
// (\uN with its fallback) or, when it is none in the text's code, as the
// byte itself (\'hh), so that nothing of the text is lost.
class TRtfWriter : public TFormatWriter {
 public:
  // The header is written here, so the colours must be complete beforehand; one met later could
  // not be added to the table.
  TRtfWriter(const TCharCode& code, std::vector<std::uint32_t> colours, AnsiText& out)
      : code_(code), colours_(std::move(colours)), out_(out) {
    const int ansi = code.AnsiCodePage();
    out_ += "{\\rtf1\\ansi\\ansicpg" + std::to_string(ansi) + "\\deff0\\deftab960\\uc1\n";
    out_ += "{\\fonttbl{\\f0\\fmodern\\fcharset0 " + std::string(kLatinFont) +
            ";}{\\f1\\fmodern\\fcharset128 " + std::string(kJapaneseFont) + ";}}\n";
    // Entry 0 is the empty one and entry 1 is black, so colours_[i] is chosen with \cf(i+2). Start
    // counts on this order.
    out_ += "{\\colortbl;\\red0\\green0\\blue0;";
    for (const std::uint32_t rgb : colours_) {
      out_ += "\\red" + std::to_string((rgb >> 16) & 0xff) + "\\green" + std::to_string((rgb >> 8) & 0xff) +
              "\\blue" + std::to_string(rgb & 0xff) + ";";
    }
    out_ += "}\n\\pard\\plain\\ql\\sb0\\sa0\\f0\\fs20\\cf1 ";
  }
  void Text(std::string_view bytes, const TLook& look) override {
    Start(look);
    // A character split between two pieces of text waits for its other bytes.
    std::string joined;
    if (!held_.empty()) {
      joined = std::move(held_) + std::string(bytes);
      held_.clear();
      bytes = joined;
    }
    Characters(bytes, false);
  }
  void Char(char32_t cp, const TLook& look) override {
    Start(look);
    // Held bytes come before this character in the text, so they must be written first, even
    // though they stayed incomplete.
    Held();
    if (cp < 0x80) {
      Ascii(static_cast<unsigned char>(cp));
    } else {
      // The fallback is the character's bytes in the text's code, except with code page 1252,
      // where none is given and Unicode writes "?".
      const std::optional<std::string> bytes = code_.AnsiCodePage() == 1252 ? std::nullopt : code_.Encode(cp);
      Unicode(cp, bytes ? std::string_view(*bytes) : std::string_view());
    }
  }
  void LineBreak() override {
    Held();
    out_ += "\\par\n";
  }
  void Finish() override {
    Held();
    out_ += "}\n";
  }

 private:
  // Bytes held for a character that did not come whole are written as they are.
  void Held() {
    // Moved to a local string because Characters reads from it while held_ is already empty. With
    // last set, nothing is held again.
    const std::string held = std::move(held_);
    held_.clear();
    Characters(held, true);
  }
  // Takes one character at a time off the front, so it relies on Next using at least one byte.
  // Unless last is set, an unfinished tail of up to three bytes goes into held_ for the next call.
  void Characters(std::string_view bytes, bool last) {
    while (!bytes.empty()) {
      if (!last && bytes.size() < 4 && code_.Unfinished(bytes)) {
        held_.assign(bytes);
        return;
      }
      std::optional<char32_t> cp;
      const std::size_t n = code_.Next(bytes, cp);
      const std::string_view character = bytes.substr(0, n);
      bytes.remove_prefix(n);
      if (!cp) {
        for (const char b : character) Byte(static_cast<unsigned char>(b));
      } else if (*cp < 0x80) {
        Ascii(static_cast<unsigned char>(*cp));
      } else {
        Unicode(*cp, code_.AnsiCodePage() == 1252 ? std::string_view() : character);
      }
    }
  }
  void Start(const TLook& look) {
    if (look == look_) return;
    // Held bytes belong to the old look, so they must come out before its control words change.
    Held();
    // A colour that is missing from the table gets the index colours_.size() and so falls back to
    // \cf1, black. With two colours the second has index 1 and gives \cf3.
    const std::uint32_t index =
        look.colour ? static_cast<std::uint32_t>(std::find(colours_.begin(), colours_.end(), *look.colour) -
                                                 colours_.begin())
                    : colours_.size();
    out_ += "\\cf" + std::to_string(index < colours_.size() ? index + 2 : 1);
    out_ += look.bold ? "\\b" : "\\b0";
    // The blank ends the control word and is not shown; without it the text that follows could be
    // read as part of the word.
    out_ += look.italic ? "\\i " : "\\i0 ";
    look_ = look;
  }
  void Font(int font) {
    if (font_ == font) return;
    out_ += font == 0 ? "\\f0 " : "\\f1 ";
    font_ = font;
  }
  // Backslash and braces are RTF syntax and need a backslash before them. Other control characters
  // go out as \'hh, except the tab, which has its own control word.
  void Ascii(unsigned char c) {
    if (c == '\\' || c == '{' || c == '}') {
      Font(0);
      out_ += '\\';
      out_ += static_cast<char>(c);
    } else if (c == '\t') {
      out_ += "\\tab ";
    } else if (c < 0x20 || c == 0x7f) {
      Byte(c);
    } else {
      Font(0);
      out_ += static_cast<char>(c);
    }
  }
  void Byte(unsigned char b) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\'%02x", b);
    out_ += hex;
  }
  // fallback: the character's bytes in the document's code page; "?" when empty.
  void Unicode(char32_t cp, std::string_view fallback) {
    Font(1);
    const auto one = [&](std::uint32_t unit, std::string_view bytes) {
      const std::size_t count = bytes.empty() ? 1 : bytes.size();
      if (count != uc_) {
        out_ += "\\uc" + std::to_string(count);
        uc_ = count;
      }
      out_ +=
          "\\u" + std::to_string(unit >= 0x8000 ? static_cast<int>(unit) - 0x10000 : static_cast<int>(unit));
      if (bytes.empty()) {
        out_ += '?';
      } else {
        for (const char b : bytes) Byte(static_cast<unsigned char>(b));
      }
    };
    // Characters past U+FFFF need a surrogate pair. U+1F600 gives v = 0xF600, and so 0xD83D and
    // 0xDE00. Each half has "?" as its fallback; the bytes passed in are not used.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      one(0xd800 + (v >> 10), {});
      one(0xdc00 + (v & 0x3ff), {});
    } else {
      one(cp, fallback);
    }
  }

  const TCharCode& code_;
  std::vector<std::uint32_t> colours_;
  AnsiText& out_;
  TLook look_;
  int font_ = 0;
  std::size_t uc_ = 1;
  std::string held_;
};

// Elements that have no end tag.
bool IsVoid(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                               "input", "link", "meta", "param", "source", "track", "wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
}

// Elements whose text a page does not show.
bool IsHidden(std::string_view name) {
  return name == "head" || name == "style" || name == "script" || name == "title";
}

// What the tags a page repeats (a rule's markup, over and over) come to, read
// once each; a page of ever new tags is read tag by tag past the first few
// thousand.
template <typename V>
class TTagCache {
 public:
  // The key must name everything the result depends on, apart from what Clear is called for. A
  // stored value stays put until Clear, but a result kept in last_ is overwritten by the next
  // miss, so callers should not hold the reference across calls.
  template <typename Make>
  const V& Get(const std::string& key, Make make) {
    if (const auto it = known_.find(key); it != known_.end()) return it->second;
    if (known_.size() < kMost) return known_.emplace(key, make()).first->second;
    last_ = make();
    return last_;
  }
  void Clear() { known_.clear(); }

 private:
  static constexpr std::size_t kMost = 4096;
  std::unordered_map<std::string, V> known_;
  V last_{};
};

// Reads a page's text and looks into a writer.
class TFormatReader : public TMarkupHandler, public TPageFilter {
 public:
  // The writer must append to this same buffer, since Move takes the output from there. colours
  // may be null; otherwise it collects the colours of the elements opened.
  TFormatReader(std::unique_ptr<TFormatWriter> writer, AnsiText& buffer, std::vector<std::uint32_t>* colours)
      : writer_(std::move(writer)), buffer_(buffer), colours_(colours), sheet_(StandardStyleSheet()) {}

  void Feed(std::string_view bytes, AnsiText& out) override {
    scanner_.Feed(bytes);
    Move(out);
  }
  void Finish(AnsiText& out) override {
    scanner_.Finish();
    // The last line's end is no line of the text: no format ends with an empty line.
    if (breaks_ > 0) --breaks_;
    // All but the last waiting break are written: a text ending in two line breaks keeps one.
    Breaks();
    writer_->Finish();
    Move(out);
  }

  void OnText(std::string_view raw) override { Visible(raw, std::nullopt); }
  void OnEntity(std::string_view raw, std::optional<char32_t> cp) override { Visible(raw, cp); }
  void OnStyleText(std::string_view css) override {
    // The page's first style element replaces the standard sheet, and later ones add to it. Cached
    // meanings rest on the old rules and must go; elements already open keep the look they were
    // given.
    if (!ownSheet_) sheet_ = TStyleSheet();
    ownSheet_ = true;
    sheet_.Read(css);
    meanings_.Clear();
  }
  void OnTag(std::string_view raw) override {
    // Outside pre, blanks that fill the whole space between two tags are dropped here, and the
    // text after this tag starts afresh.
    blanks_.clear();
    shown_ = false;
    // Refers to the top of the stack, so it must not be used once the stack changes below.
    const TLook& base = Look();
    std::string key(raw);
    // The same tag gives a different look inside a different element, so the base look is part of
    // the key. The third flag tells colour 0, black, from no colour: bold in colour 0xff adds the
    // byte 5 and "255".
    key += static_cast<char>(base.bold | base.italic << 1 | base.colour.has_value() << 2);
    key += std::to_string(base.colour.value_or(0));
    const TMeaning& meaning = meanings_.Get(key, [&] { return MeaningOf(raw, base); });
    switch (meaning.kind) {
      case TMeaning::TKind::None:
        return;
      case TMeaning::TKind::Close: {
        // Closes the innermost open element of that name with everything opened inside it; an end
        // tag that matches none is ignored. With html, pre, b and i open, "</b>" makes keep 2, so
        // i and b are popped.
        const auto open = std::find_if(stack_.rbegin(), stack_.rend(),
                                       [&](const TOpen& o) { return o.name == meaning.name; });
        if (open == stack_.rend()) return;
        const std::size_t keep = static_cast<std::size_t>(stack_.rend() - open) - 1;
        while (stack_.size() > keep) Pop();
        return;
      }
      case TMeaning::TKind::Break:
        Line("\n");
        return;
      case TMeaning::TKind::Open:
        break;
    }
    const TLook look = meaning.look;
    // Colours are listed once, in the order in which elements first take them, whether or not text
    // follows. This order becomes that of the RTF colour table.
    if (colours_ && look.colour &&
        std::find(colours_->begin(), colours_->end(), *look.colour) == colours_->end()) {
      colours_->push_back(*look.colour);
    }
    stack_.push_back({meaning.name, look});
    if (IsHidden(meaning.name)) ++hidden_;
    if (meaning.name == "pre") {
      ++pre_;
      afterPre_ = true;
    }
  }

 private:
  // The look is complete, with what was inherited from outer elements, so the top of the stack
  // alone tells how text looks.
  struct TOpen {
    std::string name;
    TLook look;
  };

  // What a tag does, inside an element of look base.
  struct TMeaning {
    enum class TKind { None, Close, Break, Open } kind = TKind::None;
    std::string name;
    TLook look;
  };

  // Works on a copy of the base look. The tag's own meaning comes first, then the font colour, the
  // class and the style attribute, each starting from what the one before left.
  TMeaning MeaningOf(std::string_view raw, TLook look) const {
    const TTagParts tag = ParseTag(raw);
    if (tag.name.empty()) return {};
    if (tag.closing) return {TMeaning::TKind::Close, tag.name, {}};
    if (tag.name == "br") return {TMeaning::TKind::Break, tag.name, {}};
    // These would wait on the stack for an end tag that does not come, and their look would spread
    // over the text after them.
    if (IsVoid(tag.name) || tag.selfClosing) return {};
    if (tag.name == "b" || tag.name == "strong") look.bold = true;
    if (tag.name == "i" || tag.name == "em") look.italic = true;
    if (const auto* colour = tag.Find("color"); colour && tag.name == "font") {
      look = ReadDeclarations("color:" + colour->value, look);
    }
    if (const auto* cls = tag.Find("class"))
      look = ReadDeclarations(sheet_.DeclarationsFor(tag.name, cls->value), look);
    if (const auto* style = tag.Find("style")) look = ReadDeclarations(style->value, look);
    return {TMeaning::TKind::Open, tag.name, look};
  }

  // Keeps hidden_ and pre_ in step with the stack, so elements must be removed through here. The
  // stack must not be empty.
  void Pop() {
    if (IsHidden(stack_.back().name)) --hidden_;
    if (stack_.back().name == "pre") --pre_;
    stack_.pop_back();
  }

  // The buffer also holds what the writer put there when it was made, so a format's header comes
  // out with the first call.
  void Move(AnsiText& out) {
    out.append(buffer_);
    buffer_.clear();
  }

  const TLook& Look() const {
    static const TLook kPlain;
    return stack_.empty() ? kPlain : stack_.back().look;
  }

  void Visible(std::string_view raw, std::optional<char32_t> cp) {
    if (hidden_ > 0) return;
    if (pre_ == 0 && !shown_) {
      // Outside pre, a piece made up entirely of blanks waits, since a tag may follow and drop it.
      // The first other piece or entity with a value brings the waiting blanks out before itself;
      // after that, blanks are passed on until the next tag.
      if (!cp && std::all_of(raw.begin(), raw.end(),
                             [](char c) { return IsBlank(static_cast<unsigned char>(c)); })) {
        blanks_.append(raw);
        return;
      }
      shown_ = true;
      const std::string blanks = std::move(blanks_);
      blanks_.clear();
      Line(blanks);
    }
    if (!cp) {
      Line(raw);
    } else if (*cp < 0x80) {
      // ASCII characters take the way of plain text, so "&#10;" counts as a line break and "&lt;"
      // is escaped again by the writer if its format needs it.
      const char c = static_cast<char>(*cp);
      Line(std::string_view(&c, 1));
    } else {
      afterPre_ = false;
      cr_ = false;
      Breaks();
      writer_->Char(*cp, Look());
    }
  }

  // Text with its line breaks: CR LF, a lone CR, a lone LF.
  void Line(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c != '\r' && c != '\n') continue;
      // Must come before cr_ is read: Run clears it, so that in "a\rb\n" the LF counts as a break
      // of its own.
      if (i > start) Run(text.substr(start, i - start));
      start = i + 1;
      // In "a\r\nb" the CR adds one break and the LF after it none. cr_ outlives the call, so a
      // pair split between two pieces still counts once, and after <pre> a CR LF is dropped as a
      // whole.
      const bool second = c == '\n' && cr_;
      cr_ = c == '\r';
      if (second) continue;
      if (afterPre_) {
        afterPre_ = false;
        continue;
      }
      ++breaks_;
    }
    if (start < text.size()) Run(text.substr(start));
  }

  void Run(std::string_view bytes) {
    afterPre_ = false;
    cr_ = false;
    Breaks();
    writer_->Text(bytes, Look());
  }

  // Line breaks wait for the text after them.
  void Breaks() {
    for (; breaks_ > 0; --breaks_) writer_->LineBreak();
  }

  TMarkupScanner scanner_{*this};
  std::unique_ptr<TFormatWriter> writer_;
  AnsiText& buffer_;
  std::vector<std::uint32_t>* colours_;
  TStyleSheet sheet_;
  bool ownSheet_ = false;
  TTagCache<TMeaning> meanings_;
  std::vector<TOpen> stack_;
  int hidden_ = 0;
  int pre_ = 0;
  bool afterPre_ = false;  // a line break here is the one a parser drops
  bool cr_ = false;        // the last byte was a CR: an LF now ends no other line
  std::size_t breaks_ = 0;
  std::string blanks_;  // blanks outside pre since the last tag, shown only before text
  bool shown_ = false;
};

// A reader with the buffer its writer appends to.
class TOwnedFormatReader : public TPageFilter {
 public:
  TOwnedFormatReader(TFormat format, const TCharCode& code, std::vector<std::uint32_t> colours,
                     std::vector<std::uint32_t>* collect = nullptr)
      : reader_(MakeFormatWriter(format, code, std::move(colours), buffer_), buffer_, collect) {}
  void Feed(std::string_view bytes, AnsiText& out) override { reader_.Feed(bytes, out); }
  void Finish(AnsiText& out) override { reader_.Finish(out); }

 private:
  // Must stay before reader_: members are built in this order, and the writer may append its
  // header here while reader_ is being built. reader_ keeps a reference to it, so the object must
  // not be moved.
  AnsiText buffer_;
  TFormatReader reader_;
};

// Passes the page on as it is, but for class attributes the style sheet
// styles: their declarations go into the element's style attribute, before
// its own (which win, as they would over the class).
class TInlineStyleFilter : public TMarkupHandler, public TPageFilter {
 public:
  TInlineStyleFilter() : sheet_(StandardStyleSheet()) {}
  void Feed(std::string_view bytes, AnsiText& out) override {
    // The scanner's callbacks have no parameter for the output, so it is set anew for each call
    // and is valid only during it.
    out_ = &out;
    scanner_.Feed(bytes);
  }
  void Finish(AnsiText& out) override {
    out_ = &out;
    scanner_.Finish();
  }
  void OnText(std::string_view raw) override { out_->append(raw); }
  void OnEntity(std::string_view raw, std::optional<char32_t>) override { out_->append(raw); }
  void OnStyleText(std::string_view css) override {
    if (!ownSheet_) sheet_ = TStyleSheet();
    ownSheet_ = true;
    sheet_.Read(css);
    // The rewritten tags hold declarations of the old sheet, so they are dropped. The style text
    // itself still goes out, as the page keeps its style element.
    rewritten_.Clear();
    out_->append(css);
  }
  void OnTag(std::string_view raw) override {
    if (raw.find("class") == std::string_view::npos) {
      out_->append(raw);
      return;
    }
    // The raw tag is enough as a key: the result depends on it and the sheet alone, and a change
    // of sheet clears the cache.
    out_->append(rewritten_.Get(std::string(raw), [&] { return Rewritten(raw); }));
  }

 private:
  std::string Rewritten(std::string_view raw) const {
    const TTagParts tag = ParseTag(raw);
    const TTagParts::TAttribute* cls = tag.closing ? nullptr : tag.Find("class");
    const std::string declarations = cls ? sheet_.DeclarationsFor(tag.name, cls->value) : std::string();
    if (declarations.empty()) return std::string(raw);
    std::string kept;
    // Keeps the class names that the sheet does not style for this element, joined by single
    // blanks; the styled ones are replaced by their declarations.
    for (std::string_view rest = cls->value; !rest.empty();) {
      const std::size_t blank = rest.find_first_of(" \t\r\n\f");
      const std::string_view name = rest.substr(0, blank);
      if (!name.empty() && !sheet_.Styles(tag.name, name))
        kept += (kept.empty() ? "" : " ") + std::string(name);
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    const TTagParts::TAttribute* own = tag.Find("style");
    // Nothing is put between the two parts, so the sheet's declarations must bring their own
    // closing ";".
    std::string style = declarations + (own ? own->value : std::string());
    std::string quoted;
    // A value that stood in single quotes may hold double ones, which would end the new attribute
    // early.
    for (const char c : style) quoted += c == '"' ? std::string("&quot;") : std::string(1, c);
    const std::string replacement =
        (kept.empty() ? std::string() : "class=\"" + kept + "\" ") + "style=\"" + quoted + "\"";
    std::string rewritten;
    std::size_t at = 0;
    // Copies the tag around the two attributes. If the sheet gives "color:red;" for r, <b class="r
    // x" style="top:0"> becomes <b class="x" style="color:red;top:0">. Comparing addresses picks
    // out just the attributes Find returned.
    for (const TTagParts::TAttribute& a : tag.attributes) {
      if (&a != cls && &a != own) continue;
      rewritten.append(raw.substr(at, a.begin - at));
      if (&a == cls) rewritten += replacement;
      at = a.end;
      // The blank before a removed style attribute goes with it.
      if (&a == own) {
        while (!rewritten.empty() && IsBlank(static_cast<unsigned char>(rewritten.back())))
          rewritten.pop_back();
      }
    }
    rewritten.append(raw.substr(at));
    return rewritten;
  }

  TMarkupScanner scanner_{*this};
  TStyleSheet sheet_;
  bool ownSheet_ = false;
  TTagCache<std::string> rewritten_;
  AnsiText* out_ = nullptr;
};

}  // namespace

// The writer keeps a reference to out, and the plain and RTF ones also to code, so both must
// outlive it. The colours matter to RTF alone.
std::unique_ptr<TFormatWriter> MakeFormatWriter(TFormat format, const TCharCode& code,
                                                std::vector<std::uint32_t> colours, AnsiText& out) {
  switch (format) {
    case TFormat::InlineHtml:
      return std::make_unique<TInlineHtmlWriter>(code, out);
    case TFormat::Rtf:
      return std::make_unique<TRtfWriter>(code, std::move(colours), out);
    case TFormat::PlainText:
      break;
  }
  return std::make_unique<TPlainWriter>(code, out);
}

// Runs the whole page through a plain text reader for its tags alone and throws the text away. The
// result has no duplicates and is in order of first use, ready for the RTF colour table.
std::vector<std::uint32_t> ColoursOf(std::string_view markup) {
  std::vector<std::uint32_t> colours;
  const std::unique_ptr<TCharCode> code = CharCodeFor("UTF-8");
  TOwnedFormatReader reader(TFormat::PlainText, *code, {}, &colours);
  AnsiText ignored;
  reader.Feed(markup, ignored);
  reader.Finish(ignored);
  return colours;
}

std::unique_ptr<TPageFilter> MakeFormatFilter(TFormat format, const TCharCode& code,
                                              std::vector<std::uint32_t> colours) {
  return std::make_unique<TOwnedFormatReader>(format, code, std::move(colours));
}

std::unique_ptr<TPageFilter> MakeInlineStyleFilter() { return std::make_unique<TInlineStyleFilter>(); }

// RTF needs two passes, because its colour table stands before the text. The output is complete
// only after Finish, which writes the waiting line breaks and the format's closing markup.
AnsiText FormatPage(std::string_view page, TFormat format, const TCharCode& code) {
  const std::unique_ptr<TPageFilter> filter =
      MakeFormatFilter(format, code, format == TFormat::Rtf ? ColoursOf(page) : std::vector<std::uint32_t>());
  AnsiText out;
  filter->Feed(page, out);
  filter->Finish(out);
  return out;
}
