// The modal-window watcher.
#include "tests/app/ui/modal_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>

#include "app/ui/uitext.h"

namespace uitest {

// A QTimer also fires inside the nested event loops of modal windows, so polling every 5 ms sees a
// window opened by exec() while the test's own call is still blocked.
TModalWatcher::TModalWatcher(int timeoutMs) : FTimeoutMs(timeoutMs), FTimer(std::make_unique<QTimer>()) {
  FTimer->setInterval(5);
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Poll(); });
  FTimer->start();
}

// Stopping the timer first keeps Poll from running while the members are being destroyed.
TModalWatcher::~TModalWatcher() { FTimer->stop(); }

TModalWatcher& TModalWatcher::Then(THandler handler) {
  FHandlers.push_back(std::move(handler));
  return *this;
}

TModalWatcher& TModalWatcher::Press(QMessageBox::StandardButton button) {
  return Then([this, button](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      Fail("expected a message box, found " + ClassName(modal));
      CloseForcibly(modal);
      return;
    }
    // The box is recorded before its button is looked up, so it appears in Boxes even when the
    // press fails.
    FBoxes.push_back(TBox{box->windowTitle().toStdString(), orvex::AnsiOf(box->text())});
    QAbstractButton* pressed = box->button(button);
    if (pressed == nullptr) {
      Fail("the box \"" + FBoxes.back().Text + "\" has no such button");
      CloseForcibly(modal);
      return;
    }
    pressed->click();
  });
}

std::vector<std::string> TModalWatcher::Texts() const {
  std::vector<std::string> texts;
  for (const TBox& box : FBoxes) texts.push_back(box.Text);
  return texts;
}

std::string TModalWatcher::Report() const {
  // For example, one unused handler and one failure read "1 handler(s) unused; unexpected box: …".
  std::string text = std::to_string(FHandlers.size()) + " handler(s) unused";
  for (const std::string& f : FFailures) text += "; " + f;
  return text;
}

std::string TModalWatcher::ClassName(QWidget* w) {
  if (w == nullptr) return "(none)";
  const std::string name = w->objectName().toStdString();
  // This gives the class name, followed by the object name when one is set; for example,
  // "QFileDialog".
  return std::string(w->metaObject()->className()) + (name.empty() ? "" : " " + name);
}

void TModalWatcher::CloseForcibly(QWidget* w) {
  if (auto* dialog = qobject_cast<QDialog*>(w)) {
    // done ends the dialog's exec loop, which frees the test's blocked call; other widgets are
    // simply closed.
    dialog->done(QDialog::Rejected);
  } else if (w != nullptr) {
    w->close();
  }
}

void TModalWatcher::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible()) return;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // A window seen before is matched by its pointer and never takes a second handler; it only has a
  // time limit.
  for (const THandled& done : FHandled) {
    if (done.Window == modal) {
      // Handled and still open: allowed for a while (it may close itself when its work ends).
      if (now - done.Since > FTimeoutMs) {
        Fail("the window " + ClassName(modal) + " stayed open after its handler");
        CloseForcibly(modal);
      }
      return;
    }
  }
  // Every new window is recorded before any checks, so even an unexpected one shows in Windows and
  // is never handled twice.
  FHandled.push_back(THandled{modal, now});
  FWindows.push_back(ClassName(modal));
  if (FHandlers.empty()) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      FBoxes.push_back(TBox{box->windowTitle().toStdString(), orvex::AnsiOf(box->text())});
      Fail("unexpected box: " + FBoxes.back().Text);
    } else {
      Fail("unexpected window: " + ClassName(modal));
    }
    // Closing an unexpected window keeps the test from hanging in its loop.
    CloseForcibly(modal);
    return;
  }
  THandler handler = std::move(FHandlers.front());
  FHandlers.erase(FHandlers.begin());
  // Run from an event of its own: a handler may open a nested modal window, which this timer
  // (busy while its own slot runs) could not watch.
  QPointer<QWidget> window(modal);
  // The QPointer tells whether the window was deleted before this queued call ran.
  QTimer::singleShot(0, FTimer.get(), [this, window, handler = std::move(handler)] {
    if (window) {
      handler(window);
    } else {
      Fail("a window closed before its handler ran");
    }
  });
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  // A ticking timer wakes the blocking wait below, so the loop neither spins nor sleeps.
  QTimer tick;
  tick.start(10);
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    // Waiting for events keeps the loop from spinning, and the 10 ms tick limits each wait, so the
    // time-out is checked regularly.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace uitest
