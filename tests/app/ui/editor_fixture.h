// The map editor's tests: the real data module over a sample practice and a destination folder
// with two tables, and helpers that work the table and field dialogs as a user does.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSettings>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/dmloadwell.h"
#include "app/ui/fieldentry.h"
#include "app/ui/lwmapedit.h"
#include "app/ui/tableentry.h"
#include "app/ui/uitext.h"
#include "engine/components/table.h"
#include "tests/app/ui/ui_fixture.h"
#include "tests/support/import/sample_practice.h"

namespace uitest {

// What a user enters in the field dialog; an empty name leaves the list as it is.
struct TRuleInput {
  std::string Source;
  std::string SourceFunction;
  std::string Dest;
  std::string DestFunction;
  std::string Default;
  bool Key = false;
  bool IfDestBlank = false;
  bool IfSourceNotBlank = false;
  std::string IfDestIs;
};

// Picks a name from a drop-down list as the user does (the list must offer it).
inline void ChooseName(QComboBox* box, const std::string& name) {
  const int index = box->findText(QString::fromStdString(name), Qt::MatchFixedString | Qt::MatchCaseSensitive);
  ASSERT_GE(index, 0) << "the list does not offer " << name;
  box->setCurrentIndex(index);
  emit box->activated(index);
}

inline void FillRule(orvex::TformElementEntry* d, const TRuleInput& r) {
  if (!r.Source.empty()) ChooseName(d->SourceNameBox(), r.Source);
  if (!r.Dest.empty()) ChooseName(d->DestNameBox(), r.Dest);
  d->SourceFunctionBox()->setCurrentText(QString::fromStdString(r.SourceFunction));
  d->DestFunctionBox()->setCurrentText(QString::fromStdString(r.DestFunction));
  d->DefaultValueEdit()->setText(QString::fromStdString(r.Default));
  d->PrimaryKeyBox()->setChecked(r.Key);
  d->ReplaceIfEmptyBox()->setChecked(r.IfDestBlank);
  d->ReplaceIfBlankBox()->setChecked(r.IfSourceNotBlank);
  d->ReplaceIfValueEdit()->setText(QString::fromStdString(r.IfDestIs));
}

class EditorTest : public ::testing::Test {
 protected:
  THomeScope Home;
  TComponentsScope Components;
  testsupport::TempDir Temp;
  std::unique_ptr<orvex::TdmImport> Dm;
  std::string Practice;
  std::string Dest;

  void SetUp() override {
    Practice = Temp.File("practice");
    Dest = Temp.File("orvex");
    std::filesystem::create_directories(Practice);
    std::filesystem::create_directories(Dest);
    testsupport::WriteSamplePractice(Practice);
    CreateDestTable("Staff.dat", {"Code", "First Name", "Last Name"});
    CreateDestTable("Diagnosis.dat", {"Code", "Description", "Category"});
    CreateDestTable("Patient.dat", {"Code", "Last Name"});
    Dm = std::make_unique<orvex::TdmImport>();
    orvex::dmImport = Dm.get();
    QSettings("Tallyglass", orvex::kApplicationTitle).clear();
  }
  void TearDown() override {
    orvex::dmImport = nullptr;
    Dm.reset();
  }

  void CreateDestTable(const std::string& name, const std::vector<std::string>& fields) {
    trelsa::components::TTRELSATable t(nullptr);
    t.SetDatabaseName(Dest);
    t.SetTableName(name);
    for (const std::string& field : fields) t.GetTableFieldDefs().Add(field, db::ftString, 30);
    t.CreateTable();
  }

  // A map of ADT sources with the test's folders as its defaults; tables as (source, dest,
  // rules as (source, dest)).
  struct TTableInput {
    std::string Source;
    std::string Dest;
    std::vector<std::pair<std::string, std::string>> Rules;
  };
  std::unique_ptr<orvex::TfmImportMap> MakeMap(const std::string& name, const std::vector<TTableInput>& tables) {
    auto map = std::make_unique<orvex::TfmImportMap>();
    map->SetMapName(name);
    map->SetMapVersion(1);
    map->SetSourceTableType(orvex::istADT);
    map->SetDefaultSourceFolder(Practice);
    map->SetDefaultDestFolder(Dest);
    for (const TTableInput& t : tables) {
      auto def = std::make_unique<orvex::TfmTableDef>(map.get());
      def->SetSourceTableName(t.Source);
      def->SetDestTableName(t.Dest);
      int i = 0;
      for (const auto& [source, dest] : t.Rules) def->AddField(source, dest, i++, "");
      map->GetTableDefList().Add(std::move(def));
    }
    return map;
  }

  // Writes the map and opens the editor on it.
  std::unique_ptr<orvex::TformDefinitionEdit> Open(orvex::TfmImportMap& map, const std::string& name) {
    Home.WriteMap(map, name);
    return OpenByName(name);
  }
  std::unique_ptr<orvex::TformDefinitionEdit> OpenByName(const std::string& name) {
    auto form = std::make_unique<orvex::TformDefinitionEdit>();
    EXPECT_TRUE(form->OpenMap(name));
    form->show();
    return form;
  }

  std::string MapBytes(const std::string& name) { return ReadFile(Home.MapsFolder() + name + ".ifm"); }

  // The grid's rows as "position:source>dest".
  static std::vector<std::string> GridRows(orvex::TformDefinitionEdit& form);
  static std::vector<std::string> RuleNames(const orvex::TfmTableDef& table);
};

}  // namespace uitest
