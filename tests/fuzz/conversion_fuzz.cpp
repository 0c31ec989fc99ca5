// The fast converter against the reference on a fuzzed rule set and texts,
// under each code page, several conversions in a row.
#include <cstdio>
#include <cstdlib>

#include "conversion_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const TConversionCase c = DecodeCase(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string diff = CompareConverters(c);
  if (!diff.empty()) {
    std::fprintf(stderr, "fast and reference converters differ under %s: %s\n", c.codePage, diff.c_str());
    std::abort();
  }
  return 0;
}
