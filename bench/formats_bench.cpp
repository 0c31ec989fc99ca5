// The copy's formats of a 10 MiB page against making the page itself: each
// must stay a small multiple of the conversion, whatever the format.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "HtmlUnit.h"

namespace {

// Times turning one shared page into each copy format, and the inline style filter on its own. The
// page is built at the first call and kept: a repeated block of SQL is split into lines, converted
// with the rule set in dat/, and set between the document's head and tail. Both benchmarks read
// that same string and count their throughput in its bytes, so their figures compare directly.
const std::string& Page() {
  static const std::string page = [] {
    const std::string block =
        "SELECT o.id, c.name, 'it''s' FROM orders o -- latest \xe8\xa1\xa8\n"
        "/* totals are\n   in cents */ WHERE o.total > 10 AND o.note <> 'a & b';\n";
    std::vector<AnsiText> lines;
    // The limit counts source bytes, not page bytes, and whole blocks are added until it is
    // reached, so the last may pass it. The page itself comes out larger, since markup and
    // entities are added.
    for (std::size_t size = 0; size < (10u << 20); size += block.size()) {
      for (const AnsiText& line : SplitTextLines(block)) lines.push_back(line);
    }
    TQorvel converter(std::string(QORVEL_SOURCE_DIR) + "/dat/");
    TStringLineList in(lines), out;
    converter.ConvertLines(in, out);
    std::string text;
    for (const AnsiText& head : DocumentHead("UTF-8")) text += head + "\n";
    for (const AnsiText& line : out.Lines()) text += line + "\n";
    return text + std::string(kDocumentTail) + "\n";
  }();
  return page;
}

void BM_Format(benchmark::State& state, TFormat format) {
  const std::unique_ptr<TCharCode> code = CharCodeFor("UTF-8");
  for (auto _ : state) benchmark::DoNotOptimize(FormatPage(Page(), format, *code));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
}

void BM_InlineStyles(benchmark::State& state) {
  for (auto _ : state) {
    // A new filter each round, because Finish ends the page that Feed began.
    const std::unique_ptr<TPageFilter> filter = MakeInlineStyleFilter();
    std::string out;
    filter->Feed(Page(), out);
    filter->Finish(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
}

BENCHMARK_CAPTURE(BM_Format, InlineHtml, TFormat::InlineHtml)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Format, Rtf, TFormat::Rtf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Format, PlainText, TFormat::PlainText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InlineStyles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
