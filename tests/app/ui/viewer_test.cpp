// The report viewer: the checklist shown with its bold title, Save to File in the Orvex home with the
// given bytes, printing (portrait with one-inch margins, landscape with none, the title as job
// name), and what it refuses to show.
#include <QFileDialog>
#include <QGuiApplication>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <filesystem>

#include "app/model/orvexpaths.h"
#include "app/ui/checklist.h"
#include "app/ui/rtfdocument.h"
#include "app/ui/textviewer.h"
#include "tests/app/ui/ui_fixture.h"

namespace uitest {
namespace {

using orvex::TformViewer;

// The Orvex home without its trailing "/", as the dialog gives its folder.
std::string HomeFolder() {
  // OrvexHomeFolder ends in "/", and pop_back drops that last character so the result compares
  // equal to QFileDialog::directory().absolutePath(), which has no trailing separator; this needs
  // a non-empty home string.
  std::string home = orvex::OrvexHomeFolder();
  home.pop_back();
  return home;
}

// The viewer is answered through the watcher, so it is expected to open and block inside
// ShowViewer; every check on it, and the clicks that end it, run in the handler registered before
// that call.
TEST(Viewer, ShowsTheChecklistAndSavesItsBytesInTheOrvexHome) {
  // A home not made yet: the dialog still opens there, not in the working folder.
  THomeScope scope;
  std::filesystem::remove_all(scope.Home());
  const std::string saved = scope.Home() + "Orvex After Import Checklist.rtf";
  TModalWatcher boxes;
  boxes.ThenDialog<TformViewer>([&](TformViewer* v) {
    EXPECT_EQ(v->windowTitle(), "Viewer");
    // The viewer opens at its fixed design size of 700 by 419, not at a size taken from its
    // content.
    EXPECT_EQ(v->size(), QSize(700, 419));
    EXPECT_TRUE(v->View()->isReadOnly());
    EXPECT_EQ(v->View()->lineWrapMode(), QTextEdit::WidgetWidth);
    const QTextBlock title = v->View()->document()->firstBlock();
    EXPECT_EQ(title.text(), "Orvex After Import Checklist");
    QTextCursor cursor(title);
    // QTextCursor::charFormat reports the format of the character before the cursor, so the cursor
    // steps one character in to read the title's first letter rather than the format at the block
    // start.
    cursor.movePosition(QTextCursor::NextCharacter);
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
    EXPECT_TRUE(v->CloseButton()->isDefault());
    // The file dialog handler is queued from inside the viewer handler, so it is matched only
    // after the viewer is already open, in the order the windows really appear.
    boxes.ThenDialog<QFileDialog>([&](QFileDialog* d) {
      EXPECT_EQ(d->windowTitle(), "Save to File");
      EXPECT_EQ(d->directory().absolutePath().toStdString(), HomeFolder());
      EXPECT_EQ(d->defaultSuffix(), "rtf");
      EXPECT_EQ(d->nameFilters(), QStringList{"RTL File (*.rtf)"});
      // The title is proposed; the dialog adds the extension.
      ChooseFile(d, HomeFolder() + "/Orvex After Import Checklist");
    });
    // Save runs first and its dialog is answered by the inner handler; Close then ends the viewer
    // so ShowViewer can return and the file can be checked.
    v->SaveButton()->click();
    v->CloseButton()->click();
  });
  orvex::ShowViewer(orvex::AfterImportChecklistLines(), orvex::kChecklistTitle, true, false);
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  // The saved file must hold the joined checklist lines byte for byte, the same text the viewer
  // was given, not a copy rewritten from the QTextEdit.
  EXPECT_EQ(ReadFile(saved), orvex::JoinLines(orvex::AfterImportChecklistLines()));
}

TEST(Viewer, AnUntitledDocumentIsProposedAsSavedReport) {
  THomeScope scope;
  TformViewer viewer;
  // A minimal RTF line with no title, so the viewer has no file name of its own to propose.
  ASSERT_TRUE(viewer.LoadDocument({"{\\rtf1 x}"}));
  TModalWatcher boxes;
  QString proposed;
  boxes.ThenDialog<QFileDialog>([&](QFileDialog* d) {
    // selectedFiles() on an unanswered dialog gives the name it proposes; reject() then cancels,
    // so nothing is written.
    proposed = d->selectedFiles().value(0);
    static_cast<QDialog*>(d)->reject();
  });
  viewer.SaveToFileClick();
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  EXPECT_EQ(proposed.toStdString(), HomeFolder() + "/Saved Report.rtf");
  // The proposed name sticks to the viewer even though the save was cancelled.
  EXPECT_EQ(viewer.GetFileName(), "Saved Report.rtf");
}

struct TPdfPage {
  double Width = 0;
  double Height = 0;
};

// Finds the first "/MediaBox [0 0 w h]" in the PDF bytes; fromLatin1 maps each byte to one
// character, so binary streams cannot break the match, and no match returns zero sizes, which the
// ASSERT_GT below rejects.
TPdfPage FirstMediaBox(const std::string& pdf) {
  static const QRegularExpression box(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])");
  const QRegularExpressionMatch m = box.match(QString::fromLatin1(pdf.data(), static_cast<qsizetype>(pdf.size())));
  if (!m.hasMatch()) return {};
  return TPdfPage{m.captured(1).toDouble(), m.captured(2).toDouble()};
}

TEST(Viewer, PrintsPortraitWithInchMarginsAndLandscapeWithNone) {
  testsupport::TempDir temp;
  for (bool landscape : {false, true}) {
    // A PDF-format QPrinter writes to the named file, so the print can be checked without a real
    // printer.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const std::string file = temp.File(landscape ? "landscape.pdf" : "portrait.pdf");
    printer.setOutputFileName(QString::fromStdString(file));
    // The lambda holds the loop's printer by reference; the source is reset to nullptr right after
    // the click so no later viewer gets a printer that has gone out of scope.
    TformViewer::SetPrinterSource([&printer] { return &printer; });
    TformViewer viewer;
    viewer.SetLandscape(landscape);
    ASSERT_TRUE(viewer.LoadDocument(orvex::AfterImportChecklistLines()));
    viewer.SetFileName(orvex::kChecklistTitle);
    TModalWatcher boxes;
    viewer.PrintButton()->click();
    TformViewer::SetPrinterSource(nullptr);
    EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
    EXPECT_EQ(printer.docName().toStdString(), orvex::kChecklistTitle);
    const QPageLayout layout = printer.pageLayout();
    EXPECT_EQ(layout.orientation(), landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    const QMarginsF margins = layout.margins(QPageLayout::Inch);
    // Expected margins in inches: 1.0 for portrait, 0.0 for landscape; the 1e-6 tolerance absorbs
    // the unit conversion.
    const double inch = landscape ? 0.0 : 1.0;
    EXPECT_NEAR(margins.left(), inch, 1e-6);
    EXPECT_NEAR(margins.top(), inch, 1e-6);
    EXPECT_NEAR(margins.right(), inch, 1e-6);
    EXPECT_NEAR(margins.bottom(), inch, 1e-6);
    const std::string pdf = ReadFile(file);
    ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
    const TPdfPage page = FirstMediaBox(pdf);
    ASSERT_GT(page.Width, 0);
    // A landscape page is wider than tall and a portrait one taller than wide, so this comparison
    // alone tells which orientation reached the PDF.
    EXPECT_EQ(page.Width > page.Height, landscape);
  }
}

TEST(Viewer, WithoutAPrinterABoxSaysSo) {
  // A source returning nullptr makes the viewer act as if no printer were available.
  TformViewer::SetPrinterSource([] { return static_cast<QPrinter*>(nullptr); });
  TformViewer viewer;
  ASSERT_TRUE(viewer.LoadDocument({"{\\rtf1 x}"}));
  TModalWatcher boxes;
  // Press lets the watcher dismiss the one message box the print attempt raises and record its
  // title and text.
  boxes.Press();
  viewer.PrintButton()->click();
  TformViewer::SetPrinterSource(nullptr);
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  EXPECT_EQ(boxes.Boxes(), (std::vector<TBox>{{"Warning", orvex::kNoPrinterText}}));
}

// A 1920 by 1080 screen, for example, gives a landscape viewer of 1916 by 980: 4 off the width and
// 100 off the height.
TEST(Viewer, LandscapeTakesTheScreenLessAMargin) {
  TformViewer viewer;
  viewer.SetLandscape(true);
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(viewer.size(), screen - QSize(4, 100));
}

TEST(Viewer, NothingOrADamagedDocumentOpensNoViewer) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Lines;
    TBox Box;
  };
  const std::vector<TCase> cases = {
      {"no lines", {}, {"Information", "There is nothing to view."}},
      {"damaged", {"{\\rtf1 {\\b open"}, {"Error", "The document cannot be shown: The braces do not balance."}},
  };
  // Each case gets a watcher of its own, so a box from one case is never counted for the next.
  for (const TCase& c : cases) {
    TModalWatcher boxes;
    boxes.Press();
    orvex::ShowViewer(c.Lines, "Report", true, false);
    EXPECT_TRUE(boxes.AllAnswered()) << c.Name << ": " << boxes.Report();
    EXPECT_EQ(boxes.Boxes(), std::vector<TBox>{c.Box}) << c.Name;
    // Only the message box appeared: no viewer window was created for empty or unbalanced input.
    EXPECT_EQ(boxes.Windows(), std::vector<std::string>{"QMessageBox"}) << c.Name;
  }
}

}  // namespace
}  // namespace uitest
