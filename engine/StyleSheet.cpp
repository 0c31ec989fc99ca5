// Reading the looks a page gives its text: the style sheet's class rules and
// CSS declarations (Formats.h).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "Formats.h"
#include "Page.h"

namespace {

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The result is a separate string, so a view taken of it must not outlive it. The cast to unsigned
// char matters because std::tolower is undefined for a negative char, which a byte from 0x80 up
// may be.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// The sixteen colours every browser names, and the two our rule sets might.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 18> kNamedColours = {{
    {"black", 0x000000},
    {"silver", 0xc0c0c0},
    {"gray", 0x808080},
    {"grey", 0x808080},
    {"white", 0xffffff},
    {"maroon", 0x800000},
    {"red", 0xff0000},
    {"purple", 0x800080},
    {"fuchsia", 0xff00ff},
    {"green", 0x008000},
    {"lime", 0x00ff00},
    {"olive", 0x808000},
    {"yellow", 0xffff00},
    {"navy", 0x000080},
    {"blue", 0x0000ff},
    {"teal", 0x008080},
    {"aqua", 0x00ffff},
    {"orange", 0xffa500},
}};

// Yields the colour as 0xRRGGBB, red in the high byte. nullopt means the value could not be read.
std::optional<std::uint32_t> ReadColour(std::string_view value) {
  const std::string v = Lower(Trim(value));
  if (v.size() == 4 || v.size() == 7) {
    if (v[0] != '#') return std::nullopt;
    std::uint32_t rgb = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
      const std::optional<unsigned> d = HexDigit(v[i]);
      if (!d) return std::nullopt;
      // In the short form each digit stands for two: "#f80" builds 0xff, then 0xff88, then
      // 0xff8800. The long form shifts in one digit at a time.
      rgb = v.size() == 4 ? (rgb << 8) | (*d << 4) | *d : (rgb << 4) | *d;
    }
    return rgb;
  }
  if (v.rfind("rgb(", 0) == 0 && v.back() == ')') {
    std::uint32_t rgb = 0;
    // Drops the four characters of "rgb(" and the closing bracket, five in all. The prefix and the
    // last character were both checked, so the size is at least five.
    std::string_view rest = std::string_view(v).substr(4, v.size() - 5);
    for (int i = 0; i < 3; ++i) {
      const std::size_t comma = rest.find(',');
      // The first two parts must end in a comma and the third must not, so "rgb(1,2)" and
      // "rgb(1,2,3,4)" both fail.
      if ((comma == std::string_view::npos) != (i == 2)) return std::nullopt;
      const std::string part(Trim(rest.substr(0, comma)));
      char* end = nullptr;
      const long n = std::strtol(part.c_str(), &end, 10);
      // The test for an empty part is needed because strtol reads "" as 0 with nothing left over.
      // The test of *end turns away "50%" and "1.5", and a number too big for a long comes back as
      // a limit outside 0 to 255.
      if (part.empty() || *end != '\0' || n < 0 || n > 255) return std::nullopt;
      rgb = (rgb << 8) | static_cast<std::uint32_t>(n);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return rgb;
  }
  for (const auto& [name, rgb] : kNamedColours) {
    if (v == name) return rgb;
  }
  return std::nullopt;
}

// Calls take(property, value) for each declaration of a list.
template <typename Take>
void ForEachDeclaration(std::string_view list, Take take) {
  while (!list.empty()) {
    const std::size_t semi = list.find(';');
    const std::string_view decl = list.substr(0, semi);
    // The list moves on before the declaration is looked at, so the continue below cannot loop on
    // the same text.
    list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
    const std::size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = Trim(decl.substr(colon + 1));
    constexpr std::string_view kImportant = "!important";
    // The size test keeps the unsigned subtraction from wrapping. "red !IMPORTANT" is handed on as
    // "red".
    if (value.size() >= kImportant.size() &&
        Lower(value.substr(value.size() - kImportant.size())) == kImportant) {
      value = Trim(value.substr(0, value.size() - kImportant.size()));
    }
    take(Lower(Trim(decl.substr(0, colon))), value);
  }
}

}  // namespace

// Lays the declarations over base in order, so a later one replaces an earlier one and properties
// not named here leave base as it was.
TLook ReadDeclarations(std::string_view declarations, TLook base) {
  ForEachDeclaration(declarations, [&](const std::string& property, std::string_view value) {
    const std::string v = Lower(value);
    if (property == "color") {
      // A colour that can't be read leaves the earlier one standing.
      if (const std::optional<std::uint32_t> rgb = ReadColour(v)) base.colour = rgb;
    } else if (property == "font-weight") {
      // The relative weights are taken as absolute: "bolder" sets bold and "lighter" clears it,
      // whatever base held.
      if (v == "bold" || v == "bolder") {
        base.bold = true;
      } else if (v == "normal" || v == "lighter") {
        base.bold = false;
      } else if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Only digits get here. 600 and up is bold, so "500" clears it and "700" sets it.
        base.bold = std::atoi(v.c_str()) >= 600;
      }
    } else if (property == "font-style") {
      // The prefix test also takes an oblique with an angle, such as "oblique 10deg".
      base.italic = v == "italic" || v.rfind("oblique", 0) == 0;
    }
  });
  return base;
}

// Adds to the rules already held, so a sheet can be read in several calls; nothing of an
// unfinished rule carries over from one call to the next.
void TStyleSheet::Read(std::string_view css) {
  // A copy, since markers and comments are cut out of it. The views taken further down point into
  // it, so it must not change once the rules are being split; what is kept in rules_ is copied
  // out.
  std::string text(css);
  // A style element's "<!--" and "-->" hide it from old browsers; CSS skips them.
  for (const std::string_view marker : {std::string_view("<!--"), std::string_view("-->")}) {
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
      text.replace(at, marker.size(), " ");
    }
  }
  for (std::size_t at = text.find("/*"); at != std::string::npos; at = text.find("/*", at)) {
    const std::size_t end = text.find("*/", at + 2);
    text.replace(at, end == std::string::npos ? std::string::npos : end + 2 - at, " ");
  }
  std::string_view rest(text);
  while (true) {
    const std::size_t open = rest.find('{');
    if (open == std::string_view::npos) break;
    // Without a closing brace the body runs to the end of the text, and rest becomes empty, which
    // ends the loop on the next pass.
    const std::size_t close = rest.find('}', open);
    const std::string_view selectors = rest.substr(0, open);
    const std::string_view body =
        rest.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
    rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
    std::string_view list = selectors;
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view selector = Trim(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      // Only "tag.class" and ".class" are kept: "p.note" gives tag "p" and name "note", ".note" an
      // empty tag. "div p.note", "a.b.c", "a.b:hover" and "p." are passed over, while the other
      // selectors of the same list still count.
      const std::size_t dot = selector.find('.');
      if (dot == std::string_view::npos || selector.find_first_of(" >+~:[#", 0) != std::string_view::npos ||
          selector.find('.', dot + 1) != std::string_view::npos || dot + 1 == selector.size()) {
        continue;
      }
      // The tag is stored in lower case and the class name as written. Styles and DeclarationsFor
      // compare both exactly, so their callers must pass the tag in lower case.
      rules_.push_back(
          {Lower(selector.substr(0, dot)), std::string(selector.substr(dot + 1)), std::string(Trim(body))});
    }
  }
}

bool TStyleSheet::Styles(std::string_view tag, std::string_view name) const {
  return std::any_of(rules_.begin(), rules_.end(),
                     [&](const TRule& r) { return r.name == name && (r.tag.empty() || r.tag == tag); });
}

// Joins the bodies of the matching rules in the order they were read, not the order of the class
// attribute. With ".a" read before ".b", the class "b a" gives a's declarations first, so b's win
// in ReadDeclarations.
std::string TStyleSheet::DeclarationsFor(std::string_view tag, std::string_view classAttr) const {
  std::vector<std::string_view> names;
  for (std::string_view rest = classAttr; !rest.empty();) {
    const std::size_t blank = rest.find_first_of(" \t\r\n\f");
    // Blanks in a row would otherwise give empty names.
    if (blank != 0) names.push_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  std::string out;
  for (const TRule& r : rules_) {
    if (!r.tag.empty() && r.tag != tag) continue;
    if (std::find(names.begin(), names.end(), r.name) == names.end()) continue;
    out += r.declarations;
    // Without the semicolon the next rule's first declaration would run into this one's last
    // value.
    if (!out.empty() && out.back() != ';') out += ';';
  }
  return out;
}

// Each line is read on its own, so a rule in kDocumentHead has to open and close on one line.
TStyleSheet StandardStyleSheet() {
  TStyleSheet sheet;
  for (const std::string_view line : kDocumentHead) {
    sheet.Read(line.find('{') != std::string_view::npos ? line : std::string_view());
  }
  return sheet;
}
