// The rich-text reader: the subset it understands, and damaged input that must give either text
// or a clean error.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <string>
#include <vector>

#include "app/ui/checklist.h"
#include "app/ui/rtfdocument.h"
#include "app/ui/rtfreader.h"

namespace uitest {
namespace {

using orvex::ReadRtf;
using orvex::TRtfDocument;

// One reader case: the input must read without error and PlainText must equal Text.
struct TTextCase {
  const char* Name;
  std::string Input;
  std::string Text;  // paragraphs joined with "\n", UTF-8
};

TEST(RtfReader, ReadsTheSubsetsText) {
  // The hex case turns single input bytes into two- and three-byte UTF-8 sequences. The last case
  // is built with an explicit length of 13 so that its trailing NUL byte stays in the input after
  // the closing brace.
  const std::vector<TTextCase> cases = {
      {"plain", "{\\rtf1 Hello}", "Hello"},
      {"paragraphs", "{\\rtf1 one\\par two\\par three}", "one\ntwo\nthree"},
      {"escaped symbols", "{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
      {"hex as Windows-1252", "{\\rtf1 caf\\'e9 \\'80 \\'93q\\'94}", "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"tab word and tab byte", "{\\rtf1 a\\tab b\tc}", "a\tb\tc"},
      {"space after a word is eaten", "{\\rtf1 \\b bold\\b0  plain}", "bold plain"},
      {"line breaks in the source are no text", "{\\rtf1 a\r\nb}", "ab"},
      {"font and colour tables show nothing",
       "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl ;\\red1\\green2\\blue3;}x}", "x"},
      {"ignorable destinations are skipped", "{\\rtf1{\\*\\generator Writer 5;}a{\\*\\unknown {nested} b}c}", "ac"},
      {"info is skipped", "{\\rtf1{\\info{\\title T}{\\author A}}body}", "body"},
      {"unknown words are skipped, their text stays", "{\\rtf1 \\foo12 a\\bar-3 b}", "ab"},
      {"escaped line break is a paragraph", "{\\rtf1 a\\\nb}", "a\nb"},
      {"non-breaking space", "{\\rtf1 a\\~b}", "a\xC2\xA0" "b"},
      {"text after the end is allowed when blank", std::string("{\\rtf1 a}\r\n \0", 13), "a"},
  };
  for (const TTextCase& c : cases) {
    TRtfDocument doc;
    std::string error;
    // ASSERT stops at the first case that fails to read, because checking the text of a failed
    // document would tell nothing.
    ASSERT_TRUE(ReadRtf(c.Input, doc, error)) << c.Name << ": " << error;
    EXPECT_EQ(doc.PlainText(), c.Text) << c.Name;
  }
}

TEST(RtfReader, FormatsFollowGroupsAndParagraphs) {
  TRtfDocument doc;
  std::string error;
  // The title's \b0 and \fs20 come before \par with no text after them, so the title keeps a
  // single run. Those settings then carry into the next paragraph, because \pard resets paragraph
  // properties but not character ones.
  ASSERT_TRUE(ReadRtf("{\\rtf1{\\colortbl ;\\red192\\green0\\blue0;}"
                      "\\pard\\qc\\b\\fs32 Title\\b0\\fs20\\par"
                      "\\pard\\li360\\fi-360 {\\i it}{\\ul un}\\cf1 red\\cf0\\par "
                      "plain\\par}",
                      doc, error))
      << error;
  ASSERT_EQ(doc.Paragraphs.size(), 3u);
  const auto& title = doc.Paragraphs[0];
  EXPECT_TRUE(title.Format.Centered);
  ASSERT_EQ(title.Runs.size(), 1u);
  EXPECT_TRUE(title.Runs[0].Format.Bold);
  EXPECT_EQ(title.Runs[0].Format.FontSize, 32);
  const auto& second = doc.Paragraphs[1];
  EXPECT_FALSE(second.Format.Centered);  // \pard reset it
  EXPECT_EQ(second.Format.LeftIndent, 360);
  EXPECT_EQ(second.Format.FirstIndent, -360);
  // The three runs are "it", "un" and "red"; the space after \cf1 is eaten as the word's
  // delimiter.
  ASSERT_EQ(second.Runs.size(), 3u);
  EXPECT_TRUE(second.Runs[0].Format.Italic);
  EXPECT_FALSE(second.Runs[0].Format.Bold);
  EXPECT_TRUE(second.Runs[1].Format.Underline);
  EXPECT_FALSE(second.Runs[1].Format.Italic);  // the group ended
  EXPECT_EQ(second.Runs[2].Format.Color, 1);
  // 20, not 32: \fs20 was set at the end of the title and nothing resets it.
  EXPECT_EQ(second.Runs[2].Format.FontSize, 20);
  ASSERT_EQ(doc.Colors.size(), 2u);
  // The table starts with a bare ";", which gives entry 0 as the automatic colour.
  EXPECT_TRUE(doc.Colors[0].Auto);
  EXPECT_FALSE(doc.Colors[1].Auto);
  EXPECT_EQ(doc.Colors[1].Red, 192);
  // A paragraph takes the properties of its own \pard, not the previous one's.
  EXPECT_FALSE(doc.Paragraphs[2].Format.Centered);
  EXPECT_EQ(doc.Paragraphs[2].Format.LeftIndent, 360);
}

struct TDamagedCase {
  const char* Name;
  std::string Input;
  const char* Error;
};

TEST(RtfReader, DamagedInputGivesACleanError) {
  // deep has the outer group plus 64 more, 65 levels in all, and is rejected; deepEnough has 64
  // levels and is accepted.
  const std::string deep = std::string("{\\rtf1 ") + std::string(64, '{') + "x" + std::string(64, '}') + "}";
  const std::string deepEnough = std::string("{\\rtf1 ") + std::string(63, '{') + "x" + std::string(63, '}') + "}";
  // The number cases mark the boundaries: 11 digits are too long, 10 digits above 2147483647 are
  // out of range, and a sign with no digits is its own error.
  const std::vector<TDamagedCase> cases = {
      {"empty", "", "The text is not rich text."},
      {"no rtf header", "Hello", "The text is not rich text."},
      {"header without its group", "\\rtf1 x", "The text is not rich text."},
      {"unclosed group", "{\\rtf1 abc", "The braces do not balance."},
      {"unclosed inner group", "{\\rtf1 {\\b abc}", "The braces do not balance."},
      {"extra closing brace", "{\\rtf1 a}}", "Text follows the end of the document."},
      {"text after the end", "{\\rtf1 a}b", "Text follows the end of the document."},
      {"nesting too deep", deep, "Groups are nested too deeply."},
      {"bad hex digit", "{\\rtf1 \\'zz}", "A hexadecimal character is not valid."},
      {"one hex digit at the end", "{\\rtf1 \\'4", "The document ends inside a hexadecimal character."},
      {"backslash at the end", "{\\rtf1 a\\", "The document ends inside a control word."},
      {"number too long", "{\\rtf1 \\fs12345678901 a}", "A number is too long."},
      {"number out of range", "{\\rtf1 \\li9999999999 a}", "A number is out of range."},
      {"negative out of range", "{\\rtf1 \\fi-2147483649 a}", "A number is out of range."},
      {"sign without number", "{\\rtf1 \\li- a}", "A control word has a sign without a number."},
      {"word too long", "{\\rtf1 \\" + std::string(40, 'a') + " x}", "A control word is too long."},
  };
  for (const TDamagedCase& c : cases) {
    TRtfDocument doc;
    std::string error;
    EXPECT_FALSE(ReadRtf(c.Input, doc, error)) << c.Name;
    EXPECT_EQ(error, c.Error) << c.Name;
    // A failed read must leave no partial paragraphs behind.
    EXPECT_TRUE(doc.Paragraphs.empty()) << c.Name;
  }
  // The limits themselves are allowed.
  TRtfDocument doc;
  std::string error;
  EXPECT_TRUE(ReadRtf(deepEnough, doc, error)) << error;
  // Exactly the 32-bit signed extremes are accepted, and the 32-letter word is accepted where the
  // 40-letter one fails.
  EXPECT_TRUE(ReadRtf("{\\rtf1 \\li2147483647\\fi-2147483648 x}", doc, error)) << error;
  EXPECT_TRUE(ReadRtf("{\\rtf1 \\" + std::string(32, 'a') + " x}", doc, error)) << error;
}

TEST(RtfReader, ColourTableIsBounded) {
  std::string input = "{\\rtf1{\\colortbl ";
  // Together with the leading automatic entry, this requests 5001 colours, well beyond the cap.
  for (int i = 0; i < 5000; ++i) input += "\\red1;";
  // \cf4999 points past the capped table, but the read still has to succeed.
  input += "}\\cf4999 x}";
  TRtfDocument doc;
  std::string error;
  ASSERT_TRUE(ReadRtf(input, doc, error)) << error;
  EXPECT_EQ(doc.Colors.size(), orvex::kRtfMaxColors);
  // An index beyond the table shows in the automatic colour.
  QTextDocument target;
  // Filling a Qt document from the index that lies beyond the table must still give the text.
  orvex::FillTextDocument(doc, target);
  EXPECT_EQ(target.toPlainText(), "x");
}

TEST(RtfReader, TheChecklistFillsADocumentWithItsBoldTitle) {
  QTextDocument target;
  std::string error;
  ASSERT_TRUE(orvex::LoadRichText(orvex::AfterImportChecklistLines(), target, error)) << error;
  const QTextBlock title = target.firstBlock();
  EXPECT_EQ(title.text(), "Orvex After Import Checklist");
  // The mask drops any vertical alignment flags, so that only the horizontal centring is compared.
  EXPECT_EQ(title.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  QTextCursor cursor(title);
  // QTextCursor::charFormat gives the format of the character before the cursor, so the cursor
  // steps past the first character to read that character's weight.
  cursor.movePosition(QTextCursor::NextCharacter);
  EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
  const QString text = target.toPlainText();
  EXPECT_TRUE(text.contains("1.\tEnter the practice administrator in the staff file."));
  EXPECT_TRUE(text.contains("20.\tSet the login expiration of the staff log-ins."));
  // Item 20 is present and item 21 is absent, so the list ends at 20.
  EXPECT_FALSE(text.contains("21."));
  // Names no font: the document keeps the viewer's own.
  for (const std::string& line : orvex::AfterImportChecklistLines()) {
    EXPECT_EQ(line.find("Arial"), std::string::npos);
    EXPECT_EQ(line.find("Tahoma"), std::string::npos);
  }
}

}  // namespace
}  // namespace uitest
