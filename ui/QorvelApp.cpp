/*
 * Sets up the application around the form: window title, code page, substitute fonts, error box
 * and the converter's lifetime. RunQorvel loads the converter first, since the form must not open
 * without it, then runs the event loop until the window closes.
 */
#include "QorvelApp.h"

#include <QFileInfo>
#include <QFont>
#include <QMessageBox>
#include <cstdio>
#include <memory>
#include <new>

#include "HtmlUnit.h"
#include "MainUnit.h"

namespace {

// The design names a Japanese Windows font; these stand in for it on Linux.
void SubstituteDesignFont() {
  QFont::insertSubstitutions(
      QString::fromUtf8(kDesignFontFamily),
      {"IPAGothic", "IPAexGothic", "Noto Sans Mono CJK JP", "Noto Sans CJK JP", "VL Gothic", "TakaoGothic"});
}

}  // namespace

// The base is constructed first, which applicationFilePath needs.
TQorvelApplication::TQorvelApplication(int& argc, char** argv, const std::string& charset)
    : QApplication(argc, argv), title_(TitleFromExecutable(applicationFilePath())), codePage_(charset) {
  SubstituteDesignFont();
}

void TQorvelApplication::ShowError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, title_, ErrorBoxText(text), QMessageBox::Ok, activeWindow());
  box.exec();
}

// Only running out of memory is handled here; other exceptions pass through.
bool TQorvelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::bad_alloc&) {
    // What the handler had taken is free again by now, so the box can be made.
    ShowError(QString::fromUtf8("メモリが足りません"));
    return false;
  }
}

QString ErrorBoxText(const QString& text) {
  // Compares character codes: a text ending in "!" or a space sorts below "." and stays as it is,
  // while one ending in "?" or a letter gets a full stop.
  if (text.isEmpty() || text.back() <= QChar('.')) return text;
  return text + '.';
}

QString TitleFromExecutable(const QString& path) {
  QString name = QFileInfo(path).fileName();
  // Cuts at the first dot, so "myTool.v2.exe" becomes "Mytool".
  name = name.left(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
  if (name.isEmpty()) return name;
  return name.left(1).toUpper() + name.mid(1).toLower();
}

int RunQorvel(TQorvelApplication& app, const std::string& dataDir) {
  try {
    Converter = std::make_unique<TQorvel>(dataDir);
  } catch (const TLoadError& e) {
    // The cause goes to stderr only; the box shows a fixed text.
    std::fprintf(stderr, "qorvel: %s\n", e.what());
    QMessageBox box(QMessageBox::NoIcon, "Error", "Runtime error 217 at 0040A3C8", QMessageBox::Ok);
    box.exec();
    return 217;
  }
  app.setApplicationName(app.Title());
  int code = 0;
  {
    // The inner block destroys the form before the converter is released.
    TForm1 form(app.CodePage());
    form.show();
    code = app.exec();
  }
  Converter.reset();
  return code;
}
