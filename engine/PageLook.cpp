// Numbers, marks, styles, a title and tabs on the page (PageLook.h).
#include "PageLook.h"

#include <wchar.h>

#include <algorithm>
#include <charconv>

#include "Page.h"

namespace {

// A number from 1 up, digits only.
std::optional<std::uint64_t> LineNumber(std::string_view text) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars on an unsigned type takes no sign or leading space, and the end check refuses
  // leftovers such as the "a" in "12a". A value beyond 64 bits sets ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
  return n;
}

int Digits(std::uint64_t n) {
  int d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

}  // namespace

// Takes items such as "3" or "5-7" between commas. One bad item, an empty one included, refuses
// the whole list, so "1,,2" and "1," both give nullopt.
std::optional<TLineSet> TLineSet::Parse(std::string_view list) {
  TLineSet set;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    const std::size_t dash = item.find('-');
    // Only the first dash splits the item: "1-2-3" leaves "2-3" as its end, which is no number.
    // Without a dash the whole item is both first and last.
    const std::optional<std::uint64_t> first = LineNumber(item.substr(0, dash));
    const std::optional<std::uint64_t> last =
        dash == std::string_view::npos ? first : LineNumber(item.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    set.ranges_.emplace_back(*first, *last);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  // Sorted by first line, ranges that touch or overlap become neighbours and one pass joins them:
  // "7-9,1-3,4" sorts to 1-3, 4-4, 7-9 and merges to 1-4, 7-9.
  std::sort(set.ranges_.begin(), set.ranges_.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& r : set.ranges_) {
    if (!merged.empty() && r.first <= merged.back().second + 1) {
      // The later range may end inside the earlier one: for 1-9 and 2-3 the end must stay 9.
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  set.ranges_ = std::move(merged);
  return set;
}

bool TLineSet::Contains(std::uint64_t line) const {
  const auto it = std::upper_bound(ranges_.begin(), ranges_.end(), line,
                                   [](std::uint64_t n, const auto& r) { return n < r.first; });
  return it != ranges_.begin() && line <= std::prev(it)->second;
}

std::vector<AnsiText> PageStyleSheet(const TPageLook& look) {
  return StyleSheet(*look.style, {look.lineNumbers, !look.marked.Empty()});
}

std::vector<AnsiText> PageHead(std::string_view charset, const TPageLook& look) {
  const std::array<AnsiText, 6> classic = DocumentHead(charset);
  std::vector<AnsiText> head;
  head.push_back(classic.front());
  if (look.title) {
    constexpr std::string_view kBefore = "<style";
    AnsiText& first = head.front();
    // The charset declaration goes right after <head>, so a title put just before the style
    // element is read in the declared encoding. The first head line must contain "<style", or
    // insert throws.
    first.insert(first.find(kBefore), "<title>" + TQorvel::EscapeHtml(*look.title) + "</title>");
  }
  for (AnsiText& rule : PageStyleSheet(look)) head.push_back(std::move(rule));
  head.push_back(classic.back());
  return head;
}

TLineDecor::TLineDecor(const TPageLook& look) : look_(look) {
  // The locale serves only to measure UTF-8 characters for tab stops, so it is opened for no other
  // look. If newlocale fails, utf8_ stays null and Width measures in the thread's current locale.
  if (look.tabWidth > 0 && look.columns == TColumns::Utf8) {
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  }
}

TLineDecor::~TLineDecor() {
  if (utf8_ != nullptr) freelocale(utf8_);
}

// Call once per source line, in order, because index_ counts the calls. Marks go by that position,
// not by the printed number. The result views either the caller's line or expanded_, so it must be
// used before the next call.
std::string_view TLineDecor::Next(std::string_view line, AnsiText& lead) {
  ++index_;
  const bool marked = look_.marked.Contains(index_);
  if (look_.lineNumbers || marked) {
    lead += look_.lineNumbers && marked ? "<span class=\"ln hl"
            : look_.lineNumbers         ? "<span class=\"ln"
                                        : "<span class=\"hl";
    if (look_.lineNumbers) {
      const std::uint64_t n = look_.firstNumber + index_ - 1;
      const int digits = Digits(n);
      if (digits > widest_) {
        widest_ = digits;
        // Only the first line of a new width carries this class: when numbers go from 9 to 10, the
        // line numbered 10 gets w2 and 11 gets none.
        lead += " w" + std::to_string(digits);
      }
      lead += "\" data-n=\"" + std::to_string(n);
    }
    lead += "\"></span>";
  }
  return look_.tabWidth > 0 && line.find('\t') != std::string_view::npos ? Expanded(line) : line;
}

// Columns the character at line[i] takes; moves i past it.
int TLineDecor::Width(std::string_view line, std::size_t& i) const {
  const auto b = static_cast<unsigned char>(line[i]);
  // A lead byte at the end of the line or before a NUL has no partner and falls through to count
  // as one column.
  if (look_.columns == TColumns::DoubleByte && LeadByteSet.Contains(b) && i + 1 < line.size() &&
      line[i + 1] != '\0') {
    i += 2;
    return 2;
  }
  if (look_.columns != TColumns::Utf8 || b < 0x80) {
    ++i;
    return 1;
  }
  // A fresh state for each character keeps a broken sequence from affecting the next one.
  mbstate_t state{};
  wchar_t wc = 0;
  // Both mbrtowc and wcwidth depend on the locale. uselocale switches it for this thread only, and
  // the old one is put back before returning.
  const locale_t old = utf8_ != nullptr ? uselocale(utf8_) : static_cast<locale_t>(nullptr);
  const std::size_t n = mbrtowc(&wc, line.data() + i, line.size() - i, &state);
  const int w = n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) ? -1 : wcwidth(wc);
  if (old != nullptr) uselocale(old);
  // A byte that begins no character shows as one replacement mark.
  i += n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0 ? 1 : n;
  // Characters wcwidth calls unprintable take one column, while combining marks keep their width
  // of 0.
  return w < 0 ? 1 : w;
}

std::string_view TLineDecor::Expanded(std::string_view line) {
  expanded_.clear();
  std::uint64_t column = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\t') {
      // A tab fills up to the next multiple of tabWidth: at width 4, a tab after "ab" adds 2
      // spaces, and one at column 4 adds 4. Next calls this only with a nonzero tabWidth, which
      // the modulo needs.
      const unsigned spaces = look_.tabWidth - static_cast<unsigned>(column % look_.tabWidth);
      expanded_.append(spaces, ' ');
      column += spaces;
      ++i;
      continue;
    }
    const std::size_t from = i;
    column += static_cast<std::uint64_t>(Width(line, i));
    expanded_.append(line, from, i - from);
  }
  return expanded_;
}

void ConvertPage(TQorvel& converter, const TLineList& src, TLineList& dst, std::string_view charset,
                 const TPageLook& look) {
  dst.Clear();
  if (look.PerLine()) {
    converter.BeginConversion();
    TLineDecor decor(look);
    const std::size_t n = src.Count();
    for (std::size_t i = 0; i < n; ++i) {
      const AnsiText text = src.Get(i);
      AnsiText line;
      const std::string_view ready = decor.Next(text, line);
      // Tabs are expanded before conversion, while columns still match source characters. The
      // marker is already in line, so the converter never sees its markup as code.
      line += converter.ConvertLine(AnsiText(ready));
      if (i + 1 == n) converter.EndConversion(line);
      dst.Add(line);
    }
    WrapInPre(dst);
  } else {
    converter.ConvertLines(src, dst);
  }
  const std::vector<AnsiText> head = PageHead(charset, look);
  // Inserting at the growing index keeps the head in order, ahead of the pre element.
  for (std::size_t i = 0; i < head.size(); ++i) dst.Insert(i, head[i]);
  dst.Append(AnsiText(kDocumentTail));
}
