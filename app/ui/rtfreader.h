// A bounded reader of the rich-text subset the application's documents use: groups, the font and
// colour tables, \par \pard \b \i \ul \fs \cf \qc \li \fi \tab and \'hh (Windows-1252). Other
// control words are skipped; groups marked \* and the non-text destinations are skipped whole.
// Qt-free, so the fuzz target runs it alone; the viewer turns the result into a QTextDocument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

struct TRtfCharFormat {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  int FontSize = 24;  // half-points, as \fs gives it
  int Color = 0;      // index into the colour table; 0 the automatic colour
  bool operator==(const TRtfCharFormat&) const = default;
};

struct TRtfParaFormat {
  bool Centered = false;
  int LeftIndent = 0;   // twips
  int FirstIndent = 0;  // twips, may be negative
  bool operator==(const TRtfParaFormat&) const = default;
};

struct TRtfRun {
  std::string Text;  // UTF-8
  TRtfCharFormat Format;
};

struct TRtfParagraph {
  TRtfParaFormat Format;
  std::vector<TRtfRun> Runs;
  std::string PlainText() const;
};

struct TRtfColor {
  bool Auto = true;  // an entry without colour words
  uint8_t Red = 0, Green = 0, Blue = 0;
};

struct TRtfDocument {
  std::vector<TRtfParagraph> Paragraphs;
  std::vector<TRtfColor> Colors;
  // Paragraphs joined with "\n".
  std::string PlainText() const;
};

// Limits on what a document may hold; beyond them the reader stops with an error.
inline constexpr int kRtfMaxGroupDepth = 64;
inline constexpr size_t kRtfMaxWordLength = 32;
inline constexpr size_t kRtfMaxParamDigits = 10;
inline constexpr size_t kRtfMaxColors = 1024;
inline constexpr size_t kRtfMaxInputSize = 16u << 20;

// Reads the document; false with a message (and the document cleared) when the text is not rich
// text of the subset or is damaged.
bool ReadRtf(std::string_view data, TRtfDocument& document, std::string& error);

}  // namespace orvex
