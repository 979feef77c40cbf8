// A harness of the import run without windows: a data module over a source folder and the
// destination database, and a view that records the boxes and the progress the run shows.
#pragma once

#include <string>
#include <vector>

#include "app/run/importrun.h"
#include "platform/ads/ads.h"
#include "tests/support/import/cursor_dest_table.h"

namespace testsupport {

// Boxes and progress as the run showed them; questions are answered from Answers.
class TRecordingView : public orvex::IImportView {
 public:
  std::vector<std::string> Errors;
  std::vector<std::string> Questions;
  bool Answer = true;
  int Closes = 0;
  int TotalParts = -1;
  int TotalSteps = 0;
  std::vector<std::string> Captions;
  // Called inside ProcessMessages, to act as a user in the middle of the run.
  std::function<void()> OnProcessMessages;

  void ShowError(const std::string& text) override { Errors.push_back(text); }
  bool Confirm(const std::string& text) override {
    Questions.push_back(text);
    return Answer;
  }
  void CloseWindow() override { ++Closes; }
  void SetTotalParts(int parts) override { TotalParts = parts; }
  void StepTotal() override { ++TotalSteps; }
  void SetFileCaption(const std::string& text) override { Captions.push_back(text); }
  void ProcessMessages() override {
    if (OnProcessMessages) OnProcessMessages();
  }
};

// The data module: the source folder is accepted when it holds the practice table MWPRA.ADT, as
// the real one decides (the folder dialog is never answered); the destination database is known
// by one alias.
class TTestDataModule : public orvex::IImportDataModule {
 public:
  TTestDataModule(TCursorDestDatabase& database, std::string alias) : FDatabase(database), FAlias(std::move(alias)) {}

  std::vector<std::string> SourcePathsAsked;

  std::string SetSourceADTPath(const std::string& dataPath, const std::string& user,
                               const std::string& password) override;
  bool SetSourceByAlias(const std::string& alias) override { return alias == FAlias; }
  ads::TAdsConnection& GetAdsConnection() override { return FConnection; }
  orvex::IDestDatabase& GetDestDatabase() override { return FDatabase; }

 private:
  TCursorDestDatabase& FDatabase;
  std::string FAlias;
  ads::TAdsConnection FConnection;
};

}  // namespace testsupport
