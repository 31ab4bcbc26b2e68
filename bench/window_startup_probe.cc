// Started by window_bench: shows a window as the program does and exits at its first
// paint. "bare" shows a plain QWidget of the same size instead of the Ravlen window,
// so that both are started, shown and ended the same way.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <cstring>
#include <memory>

#include "window/layout.h"
#include "window/window.h"

namespace {

class QuitAtFirstPaint : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Quit once this paint has reached the screen.
    if (event->type() == QEvent::Paint) QTimer::singleShot(0, &QCoreApplication::quit);
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
  std::unique_ptr<QWidget> window;
  if (bare) {
    window = std::make_unique<QWidget>();
    window->resize(ravlen::TwipsToPixels(ravlen::kDesignClientWidth),
                   ravlen::TwipsToPixels(ravlen::kDesignClientHeight));
  } else {
    window = std::make_unique<ravlen::Window>();
  }
  QuitAtFirstPaint quit;
  window->installEventFilter(&quit);
  window->show();
  return app.exec();
}
