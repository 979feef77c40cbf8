// The Qt boundary of the windows: Windows-1252 text to and from QString, and the modal message
// boxes every window shows its user errors and questions in.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace orvex {

QString QAnsi(const std::string& text);
std::string AnsiOf(const QString& text);
// File names are UTF-8 on Linux, unlike the tables' text.
QString QPath(const std::string& path);
std::string PathOf(const QString& path);

// The program's title, shown on plain message boxes.
extern const char* const kApplicationTitle;

// Modal boxes with one OK button ("Error", "Warning", "Information"); a plain one with the
// program's title and no icon; a question with Yes and No (true for Yes).
void ShowErrorBox(QWidget* parent, const std::string& text);
void ShowWarningBox(QWidget* parent, const std::string& text);
void ShowInformationBox(QWidget* parent, const std::string& text);
void ShowPlainBox(QWidget* parent, const std::string& text);
bool AskYesNo(QWidget* parent, const std::string& text);

// Shows an exception that reached a window's event handler, as the application's default handler
// does: its message in an error box.
void ShowException(QWidget* parent, const std::exception& e);

}  // namespace orvex
