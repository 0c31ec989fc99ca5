// Entry-line fields, and input split into lines: reading a file in chunks of
// any size, a line or a run of lines at a time, gives the lines that
// splitting the whole text gives.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "HtmlUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  SetLeadByteSetByName(data[0] & 1 ? "cp932" : "none");
  for (const AnsiText& field : SplitFields(AnsiText(text))) {
    if (field.size() > text.size()) std::abort();
  }

  const int fd = memfd_create("lines", MFD_CLOEXEC);
  if (fd < 0 || !WriteAll(fd, text) || lseek(fd, 0, SEEK_SET) != 0) std::abort();
  TLineReader reader(fd, 1 + data[0] % 16);
  // Now and then as qorvel-convert reads: whole runs of lines where offered.
  const bool runs = (data[0] & 0x20) != 0;
  std::vector<AnsiText> lines;
  for (;;) {
    std::string_view run;
    AnsiText line;
    if (runs && reader.NextLines(run)) {
      for (std::size_t at = 0, lf; at < run.size(); at = lf + 1) {
        lf = run.find('\n', at);
        if (lf == std::string_view::npos || run.substr(at, lf - at).find('\r') != std::string_view::npos)
          std::abort();
        lines.emplace_back(run.substr(at, lf - at));
      }
    } else if (reader.Next(line)) {
      lines.push_back(line);
    } else {
      break;
    }
  }
  close(fd);
  if (lines != SplitTextLines(text)) {
    std::fputs("reading in chunks splits lines differently\n", stderr);
    std::abort();
  }
  return 0;
}
