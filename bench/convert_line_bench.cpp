// The converter with the shipped rule set, on a short line of everyday SQL and
// on long lines of a data dump (16 KiB and 1 MiB), against the reference
// converter on the short line and the 16 KiB one: the reference probes every
// rule at every step, and a 1 MiB line would take it minutes.
#include <benchmark/benchmark.h>

#include <string>

#include "HtmlUnit.h"

namespace {

const std::string kShort =
    "SELECT o.id, c.name FROM orders o JOIN customers c ON (c.id = o.customer_id); -- recent";

std::string LongLine(std::size_t bytes) {
  std::string line = "INSERT INTO inventory (id, name, note) VALUES ";
  for (int i = 0; line.size() < bytes; ++i) {
    line += "(" + std::to_string(i) + ", 'item ''" + std::to_string(i) + "''', '<a & b> -- not a comment'),";
    if (i % 500 == 0) line += " /* batch */ ";
  }
  return line + "(0, NULL, TRUE); -- end of batch";
}

TQorvel& Shipped() {
  static TQorvel converter(std::string(QORVEL_SOURCE_DIR) + "/dat/");
  return converter;
}

void BM_ConvertLine(benchmark::State& state, const std::string& line) {
  // The lines leave no comment open, so each conversion starts like the first.
  TQorvel& q = Shipped();
  AnsiText out;
  for (auto _ : state) {
    out.clear();
    q.AppendLine(line, out);  // after the end of the line before, one byte
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void BM_ReferenceConvertLine(benchmark::State& state, const std::string& line) {
  TQorvel rules(std::string(QORVEL_SOURCE_DIR) + "/dat/");
  TReferenceConverter reference(rules.Rules);
  for (auto _ : state) {
    benchmark::DoNotOptimize(reference.ConvertLine(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

const std::string kLong = LongLine(1 << 20);
const std::string kLong16k = LongLine(16 << 10);

BENCHMARK_CAPTURE(BM_ConvertLine, short_line, kShort);
BENCHMARK_CAPTURE(BM_ConvertLine, long_line_16KiB, kLong16k);
BENCHMARK_CAPTURE(BM_ConvertLine, long_line_1MiB, kLong);
BENCHMARK_CAPTURE(BM_ReferenceConvertLine, short_line, kShort);
BENCHMARK_CAPTURE(BM_ReferenceConvertLine, long_line_16KiB, kLong16k);

}  // namespace

BENCHMARK_MAIN();
