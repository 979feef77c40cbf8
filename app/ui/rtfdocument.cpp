// Paragraphs become blocks, runs become character formats: indents in twips become points.
#include "app/ui/rtfdocument.h"

#include <QColor>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

namespace orvex {

void FillTextDocument(const TRtfDocument& source, QTextDocument& target) {
  target.clear();
  QTextCursor cursor(&target);
  bool first = true;
  for (const TRtfParagraph& para : source.Paragraphs) {
    QTextBlockFormat block;
    block.setAlignment(para.Format.Centered ? Qt::AlignHCenter : Qt::AlignLeft);
    // A twip is a twentieth of a point; the document's unit is the pixel at 96 per inch.
    block.setLeftMargin(para.Format.LeftIndent / 15.0);
    block.setTextIndent(para.Format.FirstIndent / 15.0);
    // A hanging indent's tab goes to the paragraph's indent, as word processors place it.
    if (para.Format.FirstIndent < 0 && para.Format.LeftIndent > 0) {
      block.setTabPositions({QTextOption::Tab(para.Format.LeftIndent / 15.0, QTextOption::LeftTab)});
    }
    if (first) {
      cursor.setBlockFormat(block);
      first = false;
    } else {
      cursor.insertBlock(block);
    }
    for (const TRtfRun& run : para.Runs) {
      QTextCharFormat format;
      format.setFontWeight(run.Format.Bold ? QFont::Bold : QFont::Normal);
      format.setFontItalic(run.Format.Italic);
      format.setFontUnderline(run.Format.Underline);
      format.setFontPointSize(run.Format.FontSize / 2.0);
      const size_t color = static_cast<size_t>(run.Format.Color);
      if (color > 0 && color < source.Colors.size() && !source.Colors[color].Auto) {
        const TRtfColor& c = source.Colors[color];
        format.setForeground(QColor(c.Red, c.Green, c.Blue));
      }
      cursor.insertText(QString::fromUtf8(run.Text.data(), static_cast<qsizetype>(run.Text.size())), format);
    }
  }
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

bool LoadRichText(const std::vector<std::string>& lines, QTextDocument& target, std::string& error) {
  TRtfDocument document;
  if (!ReadRtf(JoinLines(lines), document, error)) {
    target.clear();
    return false;
  }
  FillTextDocument(document, target);
  return true;
}

}  // namespace orvex
