// The import run: the map-driven loop that turns source records into destination records by the
// map's field rules, and the built-in converters (patients, encounters, appointments, wait list,
// multilinks). Qt-free: the window reaches it through TImportRun and shows what it asks through
// IImportView; the connections come through IImportDataModule.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/importfieldmap.h"
#include "app/run/desttable.h"
#include "app/run/importfunctions.h"
#include "platform/ads/ads.h"
#include "platform/rtl/sysutils.h"

namespace orvex {

// What the progress window shows for the run. Boxes are modal; the progress calls only repaint.
class IImportView {
 public:
  virtual ~IImportView() = default;
  // An error box with one OK button.
  virtual void ShowError(const std::string& text) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
  // Closes the progress window (the modal loop of RunImport ends).
  virtual void CloseWindow() = 0;

  virtual void SetTotalParts(int parts) { (void)parts; }
  virtual void StepTotal() {}
  virtual void SetFileParts(int parts) { (void)parts; }
  virtual void SetFilePosition(int position) { (void)position; }
  virtual void StepFile() {}
  virtual void SetFileCaption(const std::string& text) { (void)text; }
  // Lets the window handle pending events (paint, Cancel) in the middle of the run.
  virtual void ProcessMessages() {}
};

// The data module's connections as the run uses them.
class IImportDataModule {
 public:
  virtual ~IImportDataModule() = default;
  // Points the source connection at the folder (asking for another one with the folder dialog
  // when it holds no practice); the folder accepted, or empty when none was.
  virtual std::string SetSourceADTPath(const std::string& dataPath, const std::string& user,
                                       const std::string& password) = 0;
  // Points the destination database at the directory of the listed database of that name; false
  // when there is no such database.
  virtual bool SetSourceByAlias(const std::string& alias) = 0;
  virtual ads::TAdsConnection& GetAdsConnection() = 0;
  // Opens tables in the directory the last successful SetSourceByAlias chose.
  virtual IDestDatabase& GetDestDatabase() = 0;
};

// Texts the run shows, kept word for word.
extern const char* const kMapNameMissingText;
extern const char* const kPrimaryKeyMissingText;
extern const char* const kCancelQuestionText;
// "mmmm d, yyyy \" at \" h:nn ampm" in English, whatever the locale.
std::string FormatImportDate(rtl::TDateTime value);

class TImportRun {
 public:
  TImportRun(IImportDataModule& dataModule, IImportView& view);
  ~TImportRun();
  TImportRun(const TImportRun&) = delete;
  TImportRun& operator=(const TImportRun&) = delete;

  // RunImport's first step: an empty map name shows its box and gives false (no window).
  static bool CheckMapName(const std::string& mapName, IImportView& view);

  // What RunImport hands to the window: the map file's full path, the source folder and the
  // destination database name.
  void Setup(const std::string& mapFileName, const std::string& sourceFolder, const std::string& destAlias);
  // The clock of the log's import date and of every "now" written; the source of the GUIDs.
  void SetClock(std::function<rtl::TDateTime()> now) { FNow = std::move(now); }
  void SetGuidSource(std::function<std::string()> newGuid) { FNewGuid = std::move(newGuid); }

  // The timer's work: loads the map and, when it loads, imports its tables. An exception outside
  // the record handlers ends the run: its message is shown and the window stays open.
  void StartImport();
  // Cancel or Escape: asks; on Yes, a window with no run going closes at once, a running import
  // goes on and closes the window at its end.
  void CancelClicked();

  bool GetRunning() const { return FRunning; }
  bool GetCloseRequested() const { return FCloseRequested; }
  // Always false: nothing in the run sets it.
  bool GetImportIsComplete() const { return FImportIsComplete; }
  // The map's log lines (none before the map is loaded).
  std::vector<std::string> GetLog() const;

  // The patient converter's chart-number repair, shared with the later converters of the run.
  std::string RepairPatientCode(const std::string& chartNumber);

 private:
  bool LoadImportMap();
  void ImportTables();
  void CloseTablesAfterTable();
  void Log(const std::string& line);
  rtl::TDateTime Now() const;
  std::string NewGuid() const;

  // The map-driven loop.
  // False when the table was skipped (missing, or a source type that is not read).
  bool ImportMapTable(TfmTableDef& tableDef);
  void OpenSideTables(const std::string& baseName);
  void ProcessRule(TfmFieldDef& rule, TFunctionContext& context, bool& stop);
  void PlainCopy(TfmFieldDef& rule);
  bool CanWriteField(const std::string& workValue) const;
  std::string GetSourceValue(const std::string& fieldName);
  bool IsADT() const;

  // The converters.
  void ImportPatients();
  void CopyPatientRecord(bool encounterHeader);
  std::string NextCodeCandidate();
  std::string BillingCodeDescription(const std::string& code);
  void AddPatientPhone(const std::string& phone, const std::string& description, const std::string& patientCode,
                       const std::string& type);
  void CopySourceDate(const std::string& destField, const std::string& sourceField, ads::TAdsDataSet& source);
  void ImportEncounters(bool noZero);
  int32_t CopyEncounterHeader();
  void CopyDestDate(const std::string& destField, const std::string& sourceField);
  void ImportAppointments();
  void ImportAppointmentTables(ads::TAdsTable& singles, ads::TAdsTable& recurring, bool templates);
  void WriteAppointments(ads::TAdsTable& source, bool templates);
  int32_t ProviderResource(const std::string& code);
  int32_t RoomResource(const std::string& code);
  void CopyAppointment(ads::TAdsDataSet& source, bool templates);
  std::string RecurrenceRule(const std::string& unit, const std::string& day, int64_t skips);
  std::string AppointmentColor(const std::string& reasonCode);
  void ImportWaitList();
  void CopyWaitListEntry();
  void ImportMultilinks();

  ads::TAdsConnection& Connection() { return FDataModule.GetAdsConnection(); }
  std::unique_ptr<IDestTable> OpenDest(const std::string& tableName, const std::string& indexName);
  // Opens a source table component on a table of the connection with an index ("" natural order).
  void OpenSource(ads::TAdsTable& table, const std::string& tableName, const std::string& indexName);
  bool SourceExists(const std::string& tableName);
  // The log line for a source table that could not be opened: missing, or the reader's message.
  void LogOpenFailure(const std::string& tableName, const std::exception& e);

  IImportDataModule& FDataModule;
  IImportView& FView;
  std::function<rtl::TDateTime()> FNow;
  std::function<std::string()> FNewGuid;

  bool FImportIsComplete = false;
  bool FRunning = false;
  bool FCloseRequested = false;
  std::string FMapFileName;
  std::string FSourceFolder;
  std::string FDestAlias;
  // The source name of the table definition being imported (empty outside the tables' loop).
  std::string FCurrentTable;
  std::unique_ptr<TfmImportMap> FImportMap;
  // Chart number as read = the code it became.
  std::vector<std::pair<std::string, std::string>> FRepairedPatientCodes;

  // Source components on the data module's connection.
  ads::TAdsTable tblADTSource1, tblADTSource3, tblADTSource4, tblADTSource5, tblADTSource6, tblADTSource7;
  ads::TAdsTable tblADTCase, tblADTClaim, tblPAX, tblTrans, tblPatientLookupImport;
  std::unique_ptr<ads::TAdsQuery> qryADTSource;
  // Destination tables; closed when null.
  std::unique_ptr<IDestTable> tblDest1, tblDest2, tblDest3, tblDest4;

  // Run variables of the map-driven loop.
  std::string FKeyFieldName;
  std::string FKeyValue;
  bool FCancel = false;
  std::string FSourceFieldName;
  std::string FDestFieldName;
  std::string FWorkValue;
  TfmFieldDef* FCurrentRule = nullptr;

  // RepairPatientCode's candidates.
  std::string FCandidateBase;
  int FCandidateCounter = 0;

  // The appointment converter's values of one appointment.
  rtl::TDateTime FStart = 0, FEnd = 0, FMinTime = 0, FMaxTime = 0;
  int32_t FResource = 0;
  std::string FRecurrence;
  bool FReasonTableExists = false;
  int FRank = 0;
  // Codes that are no staff member, with the resource made for them in this run.
  std::map<std::string, int32_t> FUnknownProviderResources;
};

}  // namespace orvex
