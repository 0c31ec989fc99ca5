// Guarded handlers (Guarded.h): errors go to the application's error box.
#include "Guarded.h"

#include <QString>
#include <exception>
#include <new>

#include "QorvelApp.h"

std::function<void()> Guarded(std::function<void()> handler) {
  return [handler = std::move(handler)] {
    try {
      handler();
    } catch (const std::bad_alloc&) {
      TQorvelApplication::Instance()->ShowError(QString::fromUtf8("メモリが足りません"));
    } catch (const std::exception& e) {
      TQorvelApplication::Instance()->ShowError(QString::fromUtf8(e.what()));
    }
  };
}
