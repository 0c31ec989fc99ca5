// Execute in the window on a 10 MiB paste, against handing the finished
// document to the lower pane in one call: filling the pane line by line
// through the line list must cost about the same.
#include <benchmark/benchmark.h>

#include <QPlainTextEdit>
#include <QString>
#include <string>

#include "HtmlUnit.h"
#include "MainUnit.h"
#include "QorvelApp.h"

namespace {

QString Paste(std::size_t bytes) {
  const QString block = QString::fromUtf8(
      "SELECT o.id, c.name, 'it''s' FROM orders o -- latest\n"
      "/* totals are\n   in cents */ WHERE o.total > 10 AND o.note <> 'a & b';\n");
  QString text;
  while (static_cast<std::size_t>(text.size()) < bytes) text += block;
  return text;
}

void BM_Execute(benchmark::State& state) {
  TForm1 form(TQorvelApplication::Instance()->CodePage());
  form.Memo1->setPlainText(Paste(10 << 20));
  for (auto _ : state) form.Button1Click();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (10 << 20));
}

void BM_SetDocumentInOneCall(benchmark::State& state) {
  TForm1 form(TQorvelApplication::Instance()->CodePage());
  form.Memo1->setPlainText(Paste(10 << 20));
  form.Button1Click();
  const QString document = form.Memo2->toPlainText();
  for (auto _ : state) form.Memo2->setPlainText(document);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (10 << 20));
}

BENCHMARK(BM_Execute)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SetDocumentInOneCall)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TQorvelApplication app(argc, argv, "UTF-8");
  Converter = std::make_unique<TQorvel>(std::string(QORVEL_SOURCE_DIR) + "/dat/");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Converter.reset();
  return 0;
}
