// The rich-text subset reader: one pass over the bytes with a stack of group states.
#include "app/ui/rtfreader.h"

#include <cstring>

#include "app/ui/ansitext.h"

namespace orvex {
namespace {

// Where a group's text goes: Text feeds the paragraphs, ColorTable gathers colour entries, and
// FontTable and Skip drop both text and formatting words.
enum class TDest : uint8_t { Text, FontTable, ColorTable, Skip };

// What "{" saves and "}" restores, so a destination or a format set inside a group ends with that
// group.
struct TGroupState {
  TDest Dest = TDest::Text;
  TRtfCharFormat Char;
  TRtfParaFormat Para;
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The -1 for a non-hex character makes \' fail instead of producing a wrong byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Destinations whose text is never shown.
bool IsSkippedDestination(const std::string& word) {
  // Matched by whole word only, so "header" does not also cover "headerf".
  static const char* const kSkipped[] = {"stylesheet", "info",   "pict",    "header",  "footer", "headerl",
                                         "headerr",    "footerl", "footerr", "object",  "field",  "fldinst",
                                         "listtable",  "listoverridetable", "revtbl", "generator", "xmlnstbl"};
  for (const char* s : kSkipped)
    if (word == s) return true;
  return false;
}

// One reader per ReadRtf call; it writes straight into the caller's document, which Fail resets.
class TReader {
 public:
  TReader(std::string_view data, TRtfDocument& document) : FData(data), FDoc(document) {}

  bool Run(std::string& error) {
    if (FData.size() > kRtfMaxInputSize) return Fail(error, "The document is too large.");
    // For example "{\rtf1 Hi}" passes this test, and plain text or an empty input fails it.
    if (FData.size() < 5 || FData.substr(0, 5) != "{\\rtf") return Fail(error, "The text is not rich text.");
    while (FPos < FData.size()) {
      const char c = FData[FPos++];
      // Once the outer group has closed, only whitespace and NUL bytes may follow.
      if (FEnded) {
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\0') continue;
        return Fail(error, "Text follows the end of the document.");
      }
      switch (c) {
        case '{':
          // Checked before the push, so the stack never holds more than 64 saved states.
          if (static_cast<int>(FStack.size()) >= kRtfMaxGroupDepth) return Fail(error, "Groups are nested too deeply.");
          FStack.push_back(FState);
          break;
        case '}':
          if (FStack.empty()) return Fail(error, "The braces do not balance.");
          // A colour table's last entry may close without its ";"; for example
          // "\red255\green0\blue0}" still adds red.
          if (FState.Dest == TDest::ColorTable) EndColorEntry(false);
          FState = FStack.back();
          FStack.pop_back();
          // An empty stack after the pop means the outermost group has just closed.
          if (FStack.empty()) FEnded = true;
          break;
        case '\\':
          if (!ControlSequence(error)) return false;
          break;
        case '\r':
        case '\n':
          break;
        case '\t':
          AddText(U'\t');
          break;
        default:
          // Other control bytes are neither text nor structure and are dropped.
          if (static_cast<uint8_t>(c) < 0x20) break;
          if (FState.Dest == TDest::ColorTable && c == ';') {
            EndColorEntry(true);
          } else {
            AddText(AnsiCharToUnicode(static_cast<uint8_t>(c)));
          }
      }
    }
    // For example "{\rtf1 x" reaches the end of the input without its closing brace.
    if (!FEnded) return Fail(error, "The braces do not balance.");
    // A last paragraph without \par is kept only if it has text.
    if (!FPara.Runs.empty()) FDoc.Paragraphs.push_back(std::move(FPara));
    return true;
  }

 private:
  // Every error clears the document, so a caller never sees partial content.
  bool Fail(std::string& error, const char* message) {
    error = message;
    FDoc = TRtfDocument();
    return false;
  }

  bool ControlSequence(std::string& error) {
    // A backslash as the input's last byte.
    if (FPos >= FData.size()) return Fail(error, "The document ends inside a control word.");
    const char c = FData[FPos];
    if (!IsLetter(c)) {
      ++FPos;
      return ControlSymbol(c, error);
    }
    std::string word;
    while (FPos < FData.size() && IsLetter(FData[FPos])) {
      if (word.size() >= kRtfMaxWordLength) return Fail(error, "A control word is too long.");
      word += FData[FPos++];
    }
    bool hasParam = false;
    bool negative = false;
    int64_t param = 0;
    if (FPos < FData.size() && FData[FPos] == '-') {
      negative = true;
      ++FPos;
    }
    size_t digits = 0;
    while (FPos < FData.size() && IsDigit(FData[FPos])) {
      // At most ten digits keep the value within int64 before the int32 range test:
      // "\li4294967296" passes here but fails the range check, and an 11-digit number fails here.
      if (++digits > kRtfMaxParamDigits) return Fail(error, "A number is too long.");
      param = param * 10 + (FData[FPos++] - '0');
    }
    if (digits > 0) {
      hasParam = true;
      if (negative) param = -param;
      if (param > INT32_MAX || param < INT32_MIN) return Fail(error, "A number is out of range.");
    } else if (negative) {
      return Fail(error, "A control word has a sign without a number.");
    }
    // Only one space ends a control word; any further spaces are text.
    if (FPos < FData.size() && FData[FPos] == ' ') ++FPos;
    ControlWord(word, hasParam, static_cast<int32_t>(param));
    return true;
  }

  bool ControlSymbol(char c, std::string& error) {
    switch (c) {
      case '\\':
      case '{':
      case '}':
        // The escaped brace or backslash becomes a literal character.
        AddText(static_cast<char32_t>(c));
        return true;
      case '\'': {
        if (FPos + 2 > FData.size()) return Fail(error, "The document ends inside a hexadecimal character.");
        const int hi = HexValue(FData[FPos]);
        const int lo = HexValue(FData[FPos + 1]);
        if (hi < 0 || lo < 0) return Fail(error, "A hexadecimal character is not valid.");
        FPos += 2;
        // For example "\'e9" gives hi 14 and lo 9, so byte 233 goes through the Windows-1252
        // conversion.
        AddText(AnsiCharToUnicode(static_cast<uint8_t>(hi * 16 + lo)));
        return true;
      }
      case '~':
        AddText(U'\u00A0');
        return true;
      case '_':
        AddText(U'-');
        return true;
      case '*':
        // Marks only the current group, because "}" restores the saved state; nested groups
        // inherit it through the push.
        FState.Dest = TDest::Skip;
        return true;
      case '\r':
      case '\n':
        // A backslash before a line break acts as \par.
        EndParagraph();
        return true;
      default:
        return true;  // \- and the other symbols show nothing
    }
  }

  // Destination words are checked first. In a colour table only the colour words count. In the
  // other non-text destinations all words are ignored, so formatting words apply only to shown
  // text.
  void ControlWord(const std::string& w, bool hasParam, int32_t param) {
    if (w == "fonttbl") {
      FState.Dest = TDest::FontTable;
    } else if (w == "colortbl") {
      FState.Dest = TDest::ColorTable;
      FColor = TRtfColor();
    } else if (IsSkippedDestination(w)) {
      FState.Dest = TDest::Skip;
    } else if (FState.Dest == TDest::ColorTable) {
      // The value is clamped: "\red300" gives 255, "\red-5" gives 0, and a bare "\red" gives 0 but
      // still marks the entry as a real colour.
      const uint8_t v = static_cast<uint8_t>(param < 0 ? 0 : (param > 255 ? 255 : param));
      if (w == "red") FColor.Red = v, FColor.Auto = false;
      if (w == "green") FColor.Green = v, FColor.Auto = false;
      if (w == "blue") FColor.Blue = v, FColor.Auto = false;
    } else if (FState.Dest != TDest::Text) {
      return;
    } else if (w == "par") {
      EndParagraph();
    } else if (w == "pard") {
      FState.Para = TRtfParaFormat();
      // The reset reaches the paragraph being built only if it has no text yet.
      if (FPara.Runs.empty()) FPara.Format = FState.Para;
    } else if (w == "qc") {
      SetPara([](TRtfParaFormat& p) { p.Centered = true; });
    } else if (w == "li") {
      SetPara([&](TRtfParaFormat& p) { p.LeftIndent = hasParam ? param : 0; });
    } else if (w == "fi") {
      SetPara([&](TRtfParaFormat& p) { p.FirstIndent = hasParam ? param : 0; });
    } else if (w == "b") {
      // "\b" and "\b1" turn bold on, and "\b0" turns it off.
      FState.Char.Bold = !hasParam || param != 0;
    } else if (w == "i") {
      FState.Char.Italic = !hasParam || param != 0;
    } else if (w == "ul") {
      FState.Char.Underline = !hasParam || param != 0;
    } else if (w == "ulnone") {
      FState.Char.Underline = false;
    } else if (w == "fs") {
      // "\fs0", a negative value or a missing value restore 24 half-points, which is 12 pt.
      FState.Char.FontSize = hasParam && param > 0 ? param : 24;
    } else if (w == "cf") {
      // "\cf0", a negative value or a missing value select the automatic colour.
      FState.Char.Color = hasParam && param > 0 ? param : 0;
    } else if (w == "tab") {
      AddText(U'\t');
    }
  }

  template <typename F>
  void SetPara(F change) {
    change(FState.Para);
    // A paragraph takes the properties in force when its text begins.
    if (FPara.Runs.empty()) FPara.Format = FState.Para;
  }

  // Adjacent characters with equal formats share one run, and any format change starts a new run.
  void AddText(char32_t u) {
    if (FState.Dest != TDest::Text) return;
    if (FPara.Runs.empty()) FPara.Format = FState.Para;
    if (FPara.Runs.empty() || !(FPara.Runs.back().Format == FState.Char)) {
      FPara.Runs.push_back(TRtfRun{std::string(), FState.Char});
    }
    AppendUtf8(FPara.Runs.back().Text, u);
  }

  // An empty \par still adds a paragraph, which becomes a blank line. The next paragraph starts
  // with the current paragraph format.
  void EndParagraph() {
    if (FState.Dest != TDest::Text) return;
    if (FPara.Runs.empty()) FPara.Format = FState.Para;
    FDoc.Paragraphs.push_back(std::move(FPara));
    FPara = TRtfParagraph();
    FPara.Format = FState.Para;
  }

  // In "{\colortbl;\red255\green0\blue0;}" the first ";" adds an automatic entry at index 0, so
  // red is 1 and matches "\cf1". Entries beyond 1024 are dropped while reading goes on.
  void EndColorEntry(bool explicitEnd) {
    // A table's last entry may lack its ";"; an empty remainder adds nothing then.
    if (!explicitEnd && FColor.Auto) return;
    if (FDoc.Colors.size() < kRtfMaxColors) FDoc.Colors.push_back(FColor);
    FColor = TRtfColor();
  }

  std::string_view FData;
  TRtfDocument& FDoc;
  // Index of the next byte to read.
  size_t FPos = 0;
  // Set when the outermost group closes.
  bool FEnded = false;
  TGroupState FState;
  // The states saved by each open "{".
  std::vector<TGroupState> FStack;
  // The paragraph being built until \par or the end of input.
  TRtfParagraph FPara;
  // The colour entry being built until ";" or "}".
  TRtfColor FColor;
};

}  // namespace

std::string TRtfParagraph::PlainText() const {
  std::string text;
  for (const TRtfRun& run : Runs) text += run.Text;
  return text;
}

std::string TRtfDocument::PlainText() const {
  std::string text;
  for (size_t i = 0; i < Paragraphs.size(); ++i) {
    if (i > 0) text += '\n';
    text += Paragraphs[i].PlainText();
  }
  return text;
}

// Both outputs are reset first, so even a reader that stops early leaves no earlier content.
bool ReadRtf(std::string_view data, TRtfDocument& document, std::string& error) {
  document = TRtfDocument();
  error.clear();
  TReader reader(data, document);
  return reader.Run(error);
}

}  // namespace orvex
