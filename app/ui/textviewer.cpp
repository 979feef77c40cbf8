// The report viewer.
#include "app/ui/textviewer.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/model/orvexpaths.h"
#include "app/ui/rtfdocument.h"
#include "app/ui/uitext.h"

namespace orvex {

const char* const kNothingToViewText = "There is nothing to view.";
const char* const kNoPrinterText = "There is no default printer to print on.";

namespace {

// Holds the printer made last. Each call to DefaultPrinter replaces it, which destroys the printer
// an earlier call returned.
std::unique_ptr<QPrinter> gDefaultPrinter;

// Returns nullptr when the system has no default printer, which PrintClick turns into a warning.
QPrinter* DefaultPrinter() {
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) return nullptr;
  gDefaultPrinter = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
  return gDefaultPrinter.get();
}

// A function-local static, so one source is shared by every viewer and made on first use.
TformViewer::TPrinterSource& PrinterSource() {
  static TformViewer::TPrinterSource source = DefaultPrinter;
  return source;
}

}  // namespace

void TformViewer::SetPrinterSource(TPrinterSource source) {
  // An empty function restores the default printer lookup.
  PrinterSource() = source ? std::move(source) : TPrinterSource(DefaultPrinter);
}

// Two read-only edits share one grid cell. wwDBRichEdit1 shows the document and is printed, and
// RzRichEdit lies beneath it.
TformViewer::TformViewer(QWidget* parent) : QDialog(parent) {
  setObjectName("TformViewer");
  setWindowTitle("Viewer");
  // No border icons: the viewer closes through its own button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  resize(700, 419);

  auto* layout = new QVBoxLayout(this);
  auto* stack = new QWidget(this);
  RzRichEdit = new QTextEdit(stack);
  RzRichEdit->setObjectName("RzRichEdit");
  RzRichEdit->setReadOnly(true);
  RzRichEdit->setLineWrapMode(QTextEdit::NoWrap);
  wwDBRichEdit1 = new QTextEdit(stack);
  wwDBRichEdit1->setObjectName("wwDBRichEdit1");
  wwDBRichEdit1->setReadOnly(true);
  wwDBRichEdit1->setLineWrapMode(QTextEdit::WidgetWidth);
  wwDBRichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  wwDBRichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont font("Tahoma");
  font.setPointSize(10);
  wwDBRichEdit1->document()->setDefaultFont(font);
  auto* stackLayout = new QGridLayout(stack);
  stackLayout->setContentsMargins(0, 0, 0, 0);
  stackLayout->addWidget(RzRichEdit, 0, 0);
  stackLayout->addWidget(wwDBRichEdit1, 0, 0);
  RzRichEdit->lower();  // covered by the view
  layout->addWidget(stack, 1);

  auto* buttons = new QHBoxLayout();
  btnSave = new QPushButton("Save to File", this);
  btnSave->setObjectName("btnSave");
  btnPrint = new QPushButton("&Print to Default Printer", this);
  btnPrint->setObjectName("btnPrint");
  btnClose = new QPushButton("&Close", this);
  btnClose->setObjectName("btnClose");
  btnClose->setDefault(true);
  buttons->addWidget(btnSave);
  buttons->addStretch(1);
  buttons->addWidget(btnPrint);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);

  connect(btnClose, &QPushButton::clicked, this, [this] { accept(); });
  connect(btnSave, &QPushButton::clicked, this, [this] { SaveToFileClick(); });
  connect(btnPrint, &QPushButton::clicked, this, [this] { PrintClick(); });
}

// The raw lines are kept so that Save writes the original rich text, not what the view shows. On
// failure the view is left empty.
bool TformViewer::LoadDocument(const std::vector<std::string>& lines) {
  FLines = lines;
  std::string error;
  if (!LoadRichText(lines, *wwDBRichEdit1->document(), error)) {
    ShowErrorBox(this, "The document cannot be shown: " + error);
    return false;
  }
  wwDBRichEdit1->moveCursor(QTextCursor::Start);
  return true;
}

// Landscape also sizes the window to the primary screen minus 4 in width and 100 in height, so
// 1920×1080 gives 1916×980. Portrait keeps 700×419.
void TformViewer::SetLandscape(bool landscape) {
  FLandscape = landscape;
  if (!landscape) return;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  resize(area.width() - 4, area.height() - 100);
}

void TformViewer::SetWordWrap(bool wrap) {
  // Only the covered control takes it; the view always wraps.
  RzRichEdit->setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
}

// The default name is used when no title was given. A failure to create the home folder does not
// stop the dialog.
void TformViewer::SaveToFileClick() {
  if (FFileName.empty()) FFileName = "Saved Report.rtf";
  QFileDialog dialog(this, "Save to File");
  dialog.setObjectName("SaveDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter("RTL File (*.rtf)");
  dialog.setDefaultSuffix("rtf");
  // The program's own home, where its maps and logs are, not whatever folder it was started in.
  const std::string home = OrvexHomeFolder();
  std::error_code error;
  std::filesystem::create_directories(home, error);
  dialog.setDirectory(QPath(home));
  dialog.selectFile(QAnsi(FFileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const std::string fileName = PathOf(dialog.selectedFiles().first());
  // The lines are written byte for byte, each ended by CRLF, replacing any existing file.
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  const std::string bytes = JoinLines(FLines);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Tested after close, which flushes, so a failure to open the file and a failure to write it
  // both reach this box.
  if (!out) ShowErrorBox(this, "The file \"" + fileName + "\" could not be written.");
}

void TformViewer::PrintClick() {
  QPrinter* printer = PrinterSource()();
  if (printer == nullptr) {
    ShowWarningBox(this, kNoPrinterText);
    return;
  }
  PrintTo(*printer);
}

// Margins are zero inches in landscape and one inch on each side in portrait.
void TformViewer::PrintTo(QPrinter& printer) {
  if (FLandscape) {
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Inch);
  } else {
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(1, 1, 1, 1), QPageLayout::Inch);
  }
  printer.setDocName(QAnsi(FFileName));
  // Laid out on the printer's own page, so that the margins are the ones set above.
  std::unique_ptr<QTextDocument> doc(wwDBRichEdit1->document()->clone());
  doc->documentLayout()->setPaintDevice(&printer);
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  doc->setPageSize(page.size());
  QPainter painter;
  if (!painter.begin(&printer)) {
    ShowErrorBox(this, "The printer could not be started.");
    return;
  }
  const int pages = doc->pageCount();
  // Page i is shifted up by i page heights and clipped to that band. For i = 1, document y from
  // one to two page heights is drawn at the top of the second sheet.
  for (int i = 0; i < pages; ++i) {
    if (i > 0) printer.newPage();
    painter.save();
    painter.translate(0, -i * page.height());
    doc->drawContents(&painter, QRectF(0, i * page.height(), page.width(), page.height()));
    painter.restore();
  }
  painter.end();
}

// An empty list shows only a message. Landscape is set before loading so the window size is
// settled first. The title becomes the suggested save name and the print job's name.
void ShowViewer(const std::vector<std::string>& lines, const std::string& title, bool wordWrap, bool landscape) {
  if (lines.empty()) {
    ShowInformationBox(nullptr, kNothingToViewText);
    return;
  }
  TformViewer viewer(QApplication::activeWindow());
  viewer.SetLandscape(landscape);
  if (!viewer.LoadDocument(lines)) return;
  viewer.SetFileName(title);
  viewer.SetWordWrap(wordWrap);
  viewer.exec();
}

// A non-empty path always ends with '/', so "/home/u/Documents" becomes "/home/u/Documents/"; an
// empty path stays empty.
std::string GetSpecialFolder(QStandardPaths::StandardLocation folder) {
  std::string path = PathOf(QStandardPaths::writableLocation(folder));
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace orvex
