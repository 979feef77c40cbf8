// The rich-text reader's fuzz entry point.
#include "tests/app/ui/rtffuzz.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/ui/rtfreader.h"

namespace rtffuzz {

int FuzzRtfText(const uint8_t* Data, size_t Size) {
  orvex::TRtfDocument doc;
  std::string error;
  const bool ok = orvex::ReadRtf(std::string_view(reinterpret_cast<const char*>(Data), Size), doc, error);
  if (!ok) {
    if (error.empty() || !doc.Paragraphs.empty() || !doc.Colors.empty()) std::abort();
    return 0;
  }
  if (!error.empty() || doc.Colors.size() > orvex::kRtfMaxColors) std::abort();
  size_t textBytes = 0;
  for (const orvex::TRtfParagraph& para : doc.Paragraphs) {
    for (const orvex::TRtfRun& run : para.Runs) {
      if (run.Text.empty()) std::abort();
      textBytes += run.Text.size();
    }
  }
  // A Windows-1252 byte becomes at most three bytes of UTF-8.
  if (textBytes > 3 * Size) std::abort();
  return 0;
}

}  // namespace rtffuzz
