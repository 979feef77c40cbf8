// Answers the modal windows a test's action opens: each queued handler takes the next modal
// window (a message box, a file dialog, one of the program's dialogs) and closes it. Polled from
// the nested event loop of the modal window itself, with a time-out and no sleeping.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

// What a message box said.
struct TBox {
  std::string Title;
  std::string Text;
  bool operator==(const TBox&) const = default;
};

class TModalWatcher {
 public:
  using THandler = std::function<void(QWidget* modal)>;

  // timeoutMs: how long one modal window may stay open after it appeared.
  explicit TModalWatcher(int timeoutMs = 60000);
  ~TModalWatcher();
  TModalWatcher(const TModalWatcher&) = delete;
  TModalWatcher& operator=(const TModalWatcher&) = delete;

  // Queues a handler for the next modal window.
  TModalWatcher& Then(THandler handler);
  // Queues: the next modal window is a message box; record it and press the button.
  TModalWatcher& Press(QMessageBox::StandardButton button = QMessageBox::Ok);
  // Queues: the next modal window is a dialog of that class; the handler works it.
  template <typename T>
  TModalWatcher& ThenDialog(std::function<void(T*)> handler) {
    return Then([this, handler](QWidget* modal) {
      // dynamic_cast: the program's dialogs carry no meta-object of their own.
      T* dialog = dynamic_cast<T*>(modal);
      if (dialog == nullptr) {
        Fail("expected another kind of window than " + ClassName(modal));
        CloseForcibly(modal);
        return;
      }
      handler(dialog);
    });
  }

  // The message boxes seen, in order.
  const std::vector<TBox>& Boxes() const { return FBoxes; }
  std::vector<std::string> Texts() const;
  // The class names of every modal window seen, in order.
  const std::vector<std::string>& Windows() const { return FWindows; }
  // Problems: a window nobody expected (closed at once), a window that outstayed the time-out
  // (closed), a handler that found the wrong kind of window.
  const std::vector<std::string>& Failures() const { return FFailures; }
  // Handlers still waiting for their window.
  size_t Pending() const { return FHandlers.size(); }
  // True when every handler ran and nothing went wrong.
  bool AllAnswered() const { return FHandlers.empty() && FFailures.empty(); }
  // The failures and the handlers left, for a failed expectation's message.
  std::string Report() const;

  void Fail(const std::string& what) { FFailures.push_back(what); }
  static std::string ClassName(QWidget* w);
  static void CloseForcibly(QWidget* w);

 private:
  void Poll();

  int FTimeoutMs;
  std::vector<THandler> FHandlers;
  std::vector<TBox> FBoxes;
  std::vector<std::string> FWindows;
  std::vector<std::string> FFailures;
  struct THandled {
    QPointer<QWidget> Window;
    qint64 Since = 0;
  };
  std::vector<THandled> FHandled;
  std::unique_ptr<QTimer> FTimer;
};

// Runs the event loop until the condition holds or the time-out passes; false on time-out.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

}  // namespace uitest
