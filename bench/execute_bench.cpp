// Execute in the window on a 10 MiB paste, against handing the finished
// document to the lower pane in one call: filling the pane line by line
// through the line list must cost about the same. And the preview of that
// page, with how long the window stops answering meanwhile.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QString>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <string>

#include "HtmlUnit.h"
#include "MainUnit.h"
#include "Preview.h"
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

// The preview of Execute's page on a 10 MiB paste: the time until it shows,
// and the longest the window's thread went without handling its events
// meanwhile (a timer due every 5 ms measures it), through the layout of the
// first screen after it; and the part of that the pane's text takes.
void BM_PreviewOfAPaste(benchmark::State& state) {
  TForm1 form(TQorvelApplication::Instance()->CodePage());
  form.show();
  form.Memo1->setPlainText(Paste(10 << 20));
  form.Button1Click();
  double stall = 0;
  for (auto _ : state) {
    QElapsedTimer since;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { stall = std::max(stall, static_cast<double>(since.restart())); });
    QEventLoop loop;
    QObject::connect(form.Preview, &TPreview::Shown, &loop, &QEventLoop::quit);
    since.start();
    tick.start();
    form.ShowPreview();
    loop.exec();
    form.Preview->Browser->viewport()->grab();
    QCoreApplication::processEvents();
    stall = std::max(stall, static_cast<double>(since.restart()));
  }
  QElapsedTimer text;
  text.start();
  const QString page = form.Memo2->toPlainText();
  state.counters["pane_text_ms"] = static_cast<double>(text.elapsed());
  state.counters["page_chars"] = static_cast<double>(page.size());
  state.counters["longest_stall_ms"] = stall;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (10 << 20));
}

BENCHMARK(BM_Execute)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PreviewOfAPaste)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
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
