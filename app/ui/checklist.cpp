// The after-import checklist in the rich-text subset the viewer reads: a bold centred title, a
// note in red, then the numbered set-up steps with a hanging indent.
#include "app/ui/checklist.h"

namespace orvex {

const char* const kChecklistTitle = "Orvex After Import Checklist";

namespace {

// Builds the whole document as rich-text lines. The header line opens a group that only the final
// "}" closes, so every line in between sits inside it.
std::vector<std::string> BuildLines() {
  static const char* const kSteps[] = {
      "Enter the practice administrator in the staff file.",
      "Give every staff member a log-in and put each log-in in its security group.",
      "Compare the appointments of the old product with the imported ones for a few days ahead.",
      "Complete the practice information: address, phone numbers, tax and group identifiers.",
      "Create the billing providers of the practice.",
      "Connect each rendering provider to its billing provider.",
      "Set the default area code for new phone numbers.",
      "Complete the billing tab of each insurance carrier.",
      "Complete the information tab of each referring provider.",
      "Set up the printers for claims, statements and reports.",
      "Set the sales tax of the procedure codes that are taxed.",
      "Mark the procedure codes that require a copay.",
      "Enter the national drug codes of the procedure codes that need them.",
      "Create a practice encounter template.",
      "Set up the electronic-claims trading partner and its submitter identifiers.",
      "Set up the payment options the practice accepts.",
      "Set up the appointment resources.",
      "Set up the reasons for visit.",
      "Set up the background guides of the schedule.",
      "Set the login expiration of the staff log-ins.",
  };
  // The colour table starts with an empty entry, so \cf1 in the note selects the red (192,0,0) and
  // \cf0 returns to the default. \fs32 and \fs20 are in half-points, so they give 16 and 10 point.
  // The title here is written out apart from kChecklistTitle, so changing one leaves the other as
  // it was.
  std::vector<std::string> lines = {
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 ;}}",
      "{\\colortbl ;\\red192\\green0\\blue0;}",
      "\\pard\\qc\\b\\fs32 Orvex After Import Checklist\\b0\\fs20\\par",
      "\\pard\\par",
      "\\pard\\cf1\\b NOTE:\\b0  Procedures, diagnoses, insurance carriers and other data that the practice does "
      "not need may be deleted now, before any encounters are added; once encounters use them they must "
      "stay.\\cf0\\par",
      "\\pard\\par",
  };
  // Steps are numbered from 1 in array order. \li360\fi-360 indents the text by 360 twips and
  // pulls the first line back by the same amount, so "1." sits at the margin and the tab moves the
  // step text to the indent.
  int number = 1;
  for (const char* step : kSteps) {
    lines.push_back("\\pard\\li360\\fi-360 " + std::to_string(number++) + ".\\tab " + step + "\\par");
  }
  lines.push_back("}");
  return lines;
}

}  // namespace

const std::vector<std::string>& AfterImportChecklistLines() {
  // Built once on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const std::vector<std::string> lines = BuildLines();
  return lines;
}

}  // namespace orvex
