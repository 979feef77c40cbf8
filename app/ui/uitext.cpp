// Text conversion at the Qt boundary and the message boxes.
#include "app/ui/uitext.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "app/ui/ansitext.h"

namespace orvex {

const char* const kApplicationTitle = "Orvex Data Import";

// One QChar per byte, each byte taken as unsigned (0 to 255) before the table lookup, so the
// result has exactly as many characters as the input has bytes.
QString QAnsi(const std::string& text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (char c : text) out += QChar(static_cast<char16_t>(AnsiCharToUnicode(static_cast<uint8_t>(c))));
  return out;
}

// toUcs4 joins surrogate pairs first, so a character outside the Basic Multilingual Plane yields
// one byte, not two; the reserve counts UTF-16 units and can exceed the result.
std::string AnsiOf(const QString& text) {
  std::string out;
  out.reserve(static_cast<size_t>(text.size()));
  for (char32_t u : text.toUcs4()) out += static_cast<char>(UnicodeToAnsiChar(u));
  return out;
}

QString QPath(const std::string& path) { return QString::fromStdString(path); }
std::string PathOf(const QString& path) { return path.toStdString(); }

namespace {

void Box(QWidget* parent, QMessageBox::Icon icon, const char* title, const std::string& text,
         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton* answer) {
  // With no parent given, the box goes over whichever window is active, and has no parent when
  // none is.
  if (parent == nullptr) parent = QApplication::activeWindow();
  QMessageBox box(icon, QString::fromLatin1(title), QAnsi(text), buttons, parent);
  // Application-modal: no other window of the program takes input until the box closes.
  box.setWindowModality(Qt::ApplicationModal);
  const int result = box.exec();
  if (answer != nullptr) *answer = static_cast<QMessageBox::StandardButton>(result);
}

}  // namespace

void ShowErrorBox(QWidget* parent, const std::string& text) {
  Box(parent, QMessageBox::Critical, "Error", text, QMessageBox::Ok, nullptr);
}
void ShowWarningBox(QWidget* parent, const std::string& text) {
  Box(parent, QMessageBox::Warning, "Warning", text, QMessageBox::Ok, nullptr);
}
void ShowInformationBox(QWidget* parent, const std::string& text) {
  Box(parent, QMessageBox::Information, "Information", text, QMessageBox::Ok, nullptr);
}
void ShowPlainBox(QWidget* parent, const std::string& text) {
  Box(parent, QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, nullptr);
}
bool AskYesNo(QWidget* parent, const std::string& text) {
  // Starts as No, so any result other than Yes reads as No.
  QMessageBox::StandardButton answer = QMessageBox::No;
  Box(parent, QMessageBox::Question, "Confirm", text, QMessageBox::Yes | QMessageBox::No, &answer);
  return answer == QMessageBox::Yes;
}

// The message goes through QAnsi, so its bytes are read as Windows-1252.
void ShowException(QWidget* parent, const std::exception& e) { ShowErrorBox(parent, e.what()); }

}  // namespace orvex
