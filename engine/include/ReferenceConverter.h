// The reference converter: the conversion as its definition reads, with no
// speed-up. TQorvel must give its bytes exactly; tests/differential_test.cpp
// and tests/fuzz/conversion_fuzz.cpp hold it to that, and
// bench/reference_convert.cpp runs it on whole files.
#pragma once

#include "LineList.h"
#include "Rules.h"

// Every rule probed at every step with FindMatch. Slow on purpose.
class TReferenceConverter {
 public:
  explicit TReferenceConverter(TRules& rules) : rules_(rules) {}
  AnsiText ConvertLine(const AnsiText& line);
  void BeginConversion();
  void EndConversion(AnsiText& out);
  void ConvertLines(const TLineList& src, TLineList& dst);

 private:
  TRules& rules_;
};
