#include "CodePage.h"

#include <iconv.h>

#include <cerrno>

namespace {

// Converts all of in; a character the target cannot hold becomes "?" (or
// U+FFFD when decoding), as the system's own conversion does, so nothing
// after it is lost.
std::string Iconv(const std::string& to, const std::string& from, std::string_view in, std::string_view bad) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  std::size_t used = 0;
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    std::size_t dstLeft = out.size() - used;
    const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      // EILSEQ or EINVAL: replace one input unit and go on.
      if (out.size() - used < bad.size()) out.resize(out.size() * 2);
      out.replace(used, bad.size(), bad);
      used += bad.size();
      std::size_t skip = 1;
      if (from == "UTF-8") {
        while (skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
      }
      src += skip;
      srcLeft -= skip;
    }
  }
  out.resize(used);
  iconv_close(cd);
  return out;
}

}  // namespace

TCodePage::TCodePage(std::string charset) {
  const std::string n = NormalizedCodeset(charset);
  if (n.empty() || n == "UTF8" || n == "ANSIX3.41968" || n == "ASCII" || n == "USASCII") return;
  // Shift_JIS locales mean Windows code page 932: it keeps 0x5C a backslash.
  iconvName_ = (n == "SHIFTJIS" || n == "SJIS") ? "CP932" : charset;
  iconv_t probe = iconv_open(iconvName_.c_str(), "UTF-8");
  if (probe == reinterpret_cast<iconv_t>(-1)) {
    iconvName_.clear();
  } else {
    iconv_close(probe);
  }
}

AnsiText TCodePage::Encode(const QString& text) const {
  const QByteArray utf8 = text.toUtf8();
  if (IsUtf8()) return AnsiText(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  return Iconv(iconvName_, "UTF-8", std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
               "?");
}

QString TCodePage::Decode(std::string_view bytes) const {
  if (IsUtf8()) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  const std::string utf8 = Iconv("UTF-8", iconvName_, bytes, "\xEF\xBF\xBD");
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
