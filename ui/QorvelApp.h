// The application object, its error box, and start-up.
#pragma once

#include <QApplication>
#include <QString>
#include <string>

#include "CodePage.h"

class TQorvelApplication : public QApplication {
  Q_OBJECT

 public:
  // charset: the locale's, read before this object exists (Qt resets the locale).
  TQorvelApplication(int& argc, char** argv, const std::string& charset);

  static TQorvelApplication* Instance() { return static_cast<TQorvelApplication*>(qApp); }

  // The executable's name up to its first ".", capitalised: "Qorvel".
  const QString& Title() const { return title_; }
  const TCodePage& CodePage() const { return codePage_; }

  // The error box: a stop icon, one OK button, captioned with the title.
  void ShowError(const QString& text);

  // Delivers every event; a memory shortage in any handler, the toolkit's
  // own (a paste) included, shows the error box instead of ending the
  // program, and the window goes on.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  QString title_;
  TCodePage codePage_;
};

// The error box's text: a "." is added unless the text is empty or ends in a
// character that sorts at or below ".".
QString ErrorBoxText(const QString& text);

// The title for an executable path: its file name up to the first ".", the
// first letter upper case and every later one lower case.
QString TitleFromExecutable(const QString& path);

// Everything after the application object: the converter with its rule set,
// the main window, the message loop. Returns the program's exit code: 217,
// after the start-up failure box, when the rule set cannot be loaded.
int RunQorvel(TQorvelApplication& app, const std::string& dataDir);
