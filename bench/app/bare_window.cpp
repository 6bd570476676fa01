// The floor under the application's start: a Qt Widgets program that shows one window with one
// label and reports its first paint the way `quorl` does ("quorl: first-paint S" on standard
// error, S on CLOCK_MONOTONIC), then waits to be ended.

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

class Window : public QLabel {
 public:
  Window() : QLabel(QStringLiteral("A chat")) {
    setAlignment(Qt::AlignCenter);
    resize(1000, 700);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (painted_) return;
    painted_ = true;
    QTimer::singleShot(0, [] {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::fprintf(stderr, "quorl: first-paint %.6f\n",
                   static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
      std::fflush(stderr);
    });
  }

 private:
  bool painted_ = false;
};

} // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  Window window;
  window.show();
  return QApplication::exec();
}
