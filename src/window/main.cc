// The program: one window and its event loop.
#include <QApplication>

#include "window/window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  ravlen::Window window;
  window.show();
  return app.exec();
}
