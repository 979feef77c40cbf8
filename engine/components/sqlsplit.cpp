// The statement splitter of SQL scripts and the "?" count that checks a split statement against its
// parameters.
#include "engine/components/sqlsplit.h"

#include <algorithm>

namespace trelsa::components {

namespace {

bool IsNameChar(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         (c >= 128 && c <= 254) || c == '!' || c == '$' || c == '@';
}

// Reads a script character by character, counting line breaks (CR, LF, or CR LF as one).
class TScanner {
 public:
  TScanner(const std::string& text, size_t pos) : FText(text), FPos(pos) {}

  bool AtEnd() const { return FPos >= FText.size(); }
  // The character Ahead places on, or 0 past the end.
  char Peek(size_t Ahead = 0) const { return FPos + Ahead < FText.size() ? FText[FPos + Ahead] : '\0'; }
  // Takes one character (a CR LF pair as one), appending it to To when given.
  void Take(std::string* To) {
    const char c = FText[FPos++];
    if (To != nullptr) *To += c;
    if (c == '\r' || c == '\n') {
      if (c == '\r' && !AtEnd() && FText[FPos] == '\n') {
        if (To != nullptr) *To += '\n';
        ++FPos;
      }
      ++FLines;
      FLineStart = FPos;
    }
  }
  // Blanks (every code up to 32), "--" comments up to the line break and "/* */" comments.
  void SkipBlanksAndComments(std::string* To) {
    while (!AtEnd()) {
      const char c = Peek();
      if (static_cast<uint8_t>(c) <= 32) {
        Take(To);
      } else if (c == '-' && Peek(1) == '-') {
        while (!AtEnd() && Peek() != '\r' && Peek() != '\n') Take(To);
      } else if (c == '/' && Peek(1) == '*') {
        Take(To);
        Take(To);
        while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Take(To);
        if (!AtEnd()) {
          Take(To);
          Take(To);
        }
      } else {
        break;
      }
    }
  }
  // A quoted text up to its closing quote; a doubled quote inside does not close it.
  void TakeQuoted(std::string* To) {
    const char quote = Peek();
    Take(To);
    while (!AtEnd()) {
      const char c = Peek();
      Take(To);
      if (c != quote) continue;
      if (Peek() != quote || AtEnd()) break;
      Take(To);
    }
  }
  // From "[" up to and including the next "]".
  void TakeBracketed(std::string* To) {
    while (!AtEnd()) {
      const char c = Peek();
      Take(To);
      if (c == ']') break;
    }
  }

  size_t Pos() const { return FPos; }
  int32_t Lines() const { return FLines; }
  size_t LineStart() const { return FLineStart; }

 private:
  const std::string& FText;
  size_t FPos;
  int32_t FLines = 0;
  size_t FLineStart = 0;
};

// The name after a ":": double-quoted (a doubled quote stands for one), bracketed, or a run of
// name characters; empty when none follows.
std::string ReadParamName(TScanner& s) {
  std::string name;
  if (s.Peek() == '"' && !s.AtEnd()) {
    s.Take(nullptr);
    while (!s.AtEnd()) {
      if (s.Peek() == '"') {
        s.Take(nullptr);
        if (s.Peek() != '"' || s.AtEnd()) break;
        s.Take(nullptr);
        name += '"';
      } else {
        s.Take(&name);
      }
    }
  } else if (s.Peek() == '[' && !s.AtEnd()) {
    s.Take(nullptr);
    while (!s.AtEnd() && s.Peek() != ']') s.Take(&name);
    if (!s.AtEnd()) s.Take(nullptr);
  } else {
    while (!s.AtEnd() && IsNameChar(static_cast<uint8_t>(s.Peek()))) s.Take(&name);
  }
  return name;
}

}  // namespace

std::string SplitNextStatement(const std::string& Text, TSplitPosition& Position, int32_t& StartLine,
                               int32_t& StartColumn, std::vector<std::string>* Names) {
  StartLine = Position.TextLine;
  StartColumn = Position.TextColumn;
  const size_t start = Position.TextPos < 1 ? 0 : static_cast<size_t>(Position.TextPos) - 1;
  std::string out;
  TScanner s(Text, start);
  while (!s.AtEnd()) {
    s.SkipBlanksAndComments(&out);
    if (s.AtEnd()) break;
    const char c = s.Peek();
    if (c == '\'' || c == '"') {
      s.TakeQuoted(&out);
    } else if (c == ':') {
      s.Take(nullptr);
      std::string name = ReadParamName(s);
      if (Names != nullptr && !name.empty()) Names->push_back(std::move(name));
      out += '?';
    } else if (c == ';') {
      s.Take(nullptr);
      s.SkipBlanksAndComments(&out);
      break;
    } else if (c == '[') {
      s.TakeBracketed(&out);
    } else {
      s.Take(&out);
    }
  }
  const size_t read = s.Pos() - std::min(start, s.Pos());
  Position.TextPos = static_cast<int32_t>(s.Pos() + 1);
  Position.TextLine += s.Lines();
  Position.TextColumn = s.Lines() > 0 ? static_cast<int32_t>(s.Pos() - s.LineStart() + 1)
                                      : StartColumn + static_cast<int32_t>(read);
  return out;
}

int32_t CountParamMarkers(const std::string& StatementText) {
  int32_t count = 0;
  TScanner s(StatementText, 0);
  while (!s.AtEnd()) {
    s.SkipBlanksAndComments(nullptr);
    if (s.AtEnd()) break;
    const char c = s.Peek();
    if (c == '\'' || c == '"') {
      s.TakeQuoted(nullptr);
    } else if (c == '[') {
      s.TakeBracketed(nullptr);
    } else {
      if (c == '?') ++count;
      s.Take(nullptr);
    }
  }
  return count;
}

}  // namespace trelsa::components
