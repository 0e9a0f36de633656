// z7configurator: the configurator's window.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Z7 configurator");
  QMainWindow w;
  w.setWindowTitle("Z7 configurator");
  w.resize(1000, 700);
  w.show();
  return app.exec();
}
