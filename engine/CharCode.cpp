// How a text's bytes stand for characters: UTF-8, or a code page through
// iconv (Formats.h).
#include <iconv.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "Formats.h"
#include "Platform.h"

namespace {

// How many bytes a UTF-8 character that starts with b has; 0 for no start.
std::size_t Utf8Length(unsigned char b) {
  // 0x80 to 0xbf only continue a character, 0xc0 and 0xc1 could only start overlong forms, and
  // from 0xf5 up the value would pass 0x10ffff; all of these give 0.
  return b < 0x80                 ? 1
         : b >= 0xc2 && b <= 0xdf ? 2
         : b >= 0xe0 && b <= 0xef ? 3
         : b >= 0xf0 && b <= 0xf4 ? 4
                                  : 0;
}

// Keeps no state. Next and Unfinished read s[0] at once, so s must not be empty. Next takes a
// single byte and leaves cp empty when the bytes form no character, so a caller's loop still moves
// on and can try the following byte as a start.
class TUtf8 : public TCharCode {
 public:
  std::size_t Next(std::string_view s, std::optional<char32_t>& cp) const override {
    const auto b = static_cast<unsigned char>(s[0]);
    const std::size_t n = Utf8Length(b);
    cp.reset();
    if (n == 0 || s.size() < n) return 1;
    // The shift leaves the start byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
    // four. For e8 a1 a8, c goes from 0x8 to 0x221 to 0x8868.
    char32_t c = n == 1 ? b : b & (0x7f >> n);
    for (std::size_t i = 1; i < n; ++i) {
      const auto t = static_cast<unsigned char>(s[i]);
      if ((t & 0xc0) != 0x80) return 1;
      c = (c << 6) | (t & 0x3f);
    }
    // Two-byte forms need no test here, since Utf8Length already refuses 0xc0 and 0xc1.
    const bool overlong = (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
    if (overlong || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 1;
    cp = c;
    return n;
  }
  bool Unfinished(std::string_view s) const override {
    const std::size_t n = Utf8Length(static_cast<unsigned char>(s[0]));
    // A byte that starts nothing has n = 0 and ends here too: more input would not make it a
    // character.
    if (s.size() >= n) return false;
    for (std::size_t i = 1; i < s.size(); ++i) {
      if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) return false;
    }
    return true;
  }
  std::optional<std::string> Encode(char32_t c) const override {
    std::string out;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      // Surrogates are not characters, so they are refused here just as Next refuses them.
      if (c >= 0xd800 && c <= 0xdfff) return std::nullopt;
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c <= 0x10ffff) {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      return std::nullopt;
    }
    return out;
  }
  int AnsiCodePage() const override { return 1252; }
  std::string Charset() const override { return "UTF-8"; }
};

// One converter each way, opened once; the answers for each byte and
// double-byte character are kept, so a text costs iconv once a character.
// Not for two threads at once.
class TIconvCode : public TCharCode {
 public:
  // Takes over both iconv handles: the destructor closes them, and copying is deleted because two
  // owners would close them twice.
  TIconvCode(std::string name, iconv_t toUtf32, iconv_t fromUtf32, std::string charset, int ansi)
      : name_(std::move(name)), to_(toUtf32), from_(fromUtf32), charset_(std::move(charset)), ansi_(ansi) {
    known_.fill(kUnknown);
  }
  ~TIconvCode() override {
    iconv_close(to_);
    iconv_close(from_);
  }
  TIconvCode(const TIconvCode&) = delete;
  TIconvCode& operator=(const TIconvCode&) = delete;

  std::size_t Next(std::string_view s, std::optional<char32_t>& cp) const override {
    const auto b = static_cast<unsigned char>(s[0]);
    cp.reset();
    if (b < 0x80) {
      cp = b;
      return 1;
    }
    // A lead byte at the very end of s is looked up alone; Unfinished is how a caller learns that
    // its second byte may still come.
    const std::size_t n = LeadByteSet.Contains(b) && s.size() >= 2 ? 2 : 1;
    // Single bytes use their own value as key and pairs follow from 256 on: 0x95 0x5c gets 256 +
    // 0x955c = 38492. The largest key, 256 + 0xffff, is the last slot of known_.
    const std::size_t key =
        n == 1 ? b : 256 + (static_cast<std::size_t>(b) << 8 | static_cast<unsigned char>(s[1]));
    if (key >= known_.size()) return 1;
    if (known_[key] == kUnknown) known_[key] = Convert(s.substr(0, n));
    // A pair with no character gives up only its first byte, so a second byte such as "<" is still
    // read as itself in the next call. The view of one byte makes n 1, so the call nests only
    // once.
    if (known_[key] == kNone) return n == 2 ? Next(s.substr(0, 1), cp) : 1;
    cp = static_cast<char32_t>(known_[key]);
    return n;
  }
  bool Unfinished(std::string_view s) const override {
    return s.size() == 1 && LeadByteSet.Contains(static_cast<unsigned char>(s[0]));
  }
  std::optional<std::string> Encode(char32_t c) const override {
    const char32_t in[1] = {c};
    char out[8];
    char* src = const_cast<char*>(reinterpret_cast<const char*>(in));
    std::size_t srcLeft = sizeof in;
    char* dst = out;
    std::size_t dstLeft = sizeof out;
    // A call without buffers puts the converter back in its initial state, so nothing from an
    // earlier, perhaps failed, conversion reaches this one.
    iconv(from_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(from_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
    return std::string(out, sizeof out - dstLeft);
  }
  int AnsiCodePage() const override { return ansi_; }
  std::string Charset() const override { return charset_; }

 private:
  // Both marks are negative, which no code point is, so they share known_ with the answers. kNone
  // is kept as well, so bytes that fail are not tried again.
  static constexpr std::int32_t kUnknown = -2;
  static constexpr std::int32_t kNone = -1;

  std::int32_t Convert(std::string_view bytes) const {
    // Room for two, so that bytes that give two characters are seen by their length below and
    // refused, not cut to the first.
    char32_t out[2];
    char* src = const_cast<char*>(bytes.data());
    std::size_t srcLeft = bytes.size();
    char* dst = reinterpret_cast<char*>(out);
    std::size_t dstLeft = sizeof out;
    iconv(to_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(to_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1) || srcLeft != 0 ||
        sizeof out - dstLeft != sizeof(char32_t)) {
      return kNone;
    }
    return static_cast<std::int32_t>(out[0]);
  }

  std::string name_;
  iconv_t to_;
  iconv_t from_;
  std::string charset_;
  int ansi_;
  // Bytes 0x80-0xff, then every lead and second byte pair.
  mutable std::array<std::int32_t, 256 + 65536> known_;
};

struct TCodeName {
  std::string_view folded;  // as NormalizedCodeset gives it
  std::string_view iconvName;
  int ansi;
};

constexpr std::array<TCodeName, 12> kCodeNames = {{
    {"CP932", "CP932", 932},
    {"SHIFTJIS", "CP932", 932},
    {"SJIS", "CP932", 932},
    {"WINDOWS31J", "CP932", 932},
    {"CP936", "GBK", 936},
    {"GBK", "GBK", 936},
    {"CP949", "UHC", 949},
    {"EUCKR", "UHC", 949},
    {"UHC", "UHC", 949},
    {"CP950", "BIG5", 950},
    {"BIG5", "BIG5", 950},
    {"ISO88591", "ISO-8859-1", 28591},
}};

}  // namespace

// Does not return null: an empty or ASCII name, or one that iconv cannot open in both directions,
// gets UTF-8.
std::unique_ptr<TCharCode> CharCodeFor(std::string_view name) {
  const std::string folded = NormalizedCodeset(name);
  if (folded.empty() || folded == "UTF8" || folded == "NONE" || folded == "ANSIX3.41968" ||
      folded == "ASCII") {
    return std::make_unique<TUtf8>();
  }
  // A name outside the table goes to iconv as it was given, with 1252 as its ANSI code page.
  std::string iconvName(name);
  int ansi = 1252;
  for (const TCodeName& known : kCodeNames) {
    if (folded == known.folded) {
      iconvName = known.iconvName;
      ansi = known.ansi;
    }
  }
  // The byte order is named because the code reads and writes char32_t in memory directly; plain
  // "UTF-32" could add a byte order mark to the output.
  const char* utf32 = "UTF-32LE";
  if constexpr (std::endian::native == std::endian::big) utf32 = "UTF-32BE";
  const iconv_t to = iconv_open(utf32, iconvName.c_str());
  if (to == reinterpret_cast<iconv_t>(-1)) return std::make_unique<TUtf8>();
  const iconv_t from = iconv_open(iconvName.c_str(), utf32);
  if (from == reinterpret_cast<iconv_t>(-1)) {
    // No TIconvCode owns the first handle yet, so it is closed here.
    iconv_close(to);
    return std::make_unique<TUtf8>();
  }
  return std::make_unique<TIconvCode>(iconvName, to, from, HtmlCharsetOf(name), ansi);
}
