// The report viewer: a rich-text document shown read-only, printed on the default printer or
// saved to a file.
#pragma once

#include <QDialog>
#include <QStandardPaths>
#include <functional>
#include <string>
#include <vector>

class QPrinter;
class QPushButton;
class QTextEdit;

namespace orvex {

extern const char* const kNothingToViewText;
extern const char* const kNoPrinterText;

class TformViewer : public QDialog {
 public:
  explicit TformViewer(QWidget* parent = nullptr);

  // Shows the lines (rich text) and keeps them for Save to File; false with a box when they
  // cannot be read.
  bool LoadDocument(const std::vector<std::string>& lines);
  void SetFileName(const std::string& title) { FFileName = title; }
  const std::string& GetFileName() const { return FFileName; }
  void SetLandscape(bool landscape);
  bool GetLandscape() const { return FLandscape; }
  void SetWordWrap(bool wrap);

  QTextEdit* View() const { return wwDBRichEdit1; }
  QPushButton* SaveButton() const { return btnSave; }
  QPushButton* PrintButton() const { return btnPrint; }
  QPushButton* CloseButton() const { return btnClose; }

  void SaveToFileClick();
  void PrintClick();
  // Prints the document on the printer with the viewer's orientation, margins and job name.
  void PrintTo(QPrinter& printer);

  // Where printing goes: the default printer, or nullptr when there is none. Tests give a PDF
  // printer instead; the printer stays the caller's.
  using TPrinterSource = std::function<QPrinter*()>;
  static void SetPrinterSource(TPrinterSource source);

 private:
  QTextEdit* wwDBRichEdit1;
  QTextEdit* RzRichEdit;
  QPushButton* btnSave;
  QPushButton* btnPrint;
  QPushButton* btnClose;
  std::vector<std::string> FLines;
  std::string FFileName;
  bool FLandscape = false;
};

// Shows the lines in the viewer, modally; with no lines, the information "There is nothing to
// view." and no viewer.
void ShowViewer(const std::vector<std::string>& lines, const std::string& title, bool wordWrap, bool landscape);

// The folder's path with a trailing "/", or empty when the system does not know it.
std::string GetSpecialFolder(QStandardPaths::StandardLocation folder);

}  // namespace orvex
