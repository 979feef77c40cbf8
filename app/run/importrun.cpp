// The import run: loading the map, pointing the connections, and the map-driven loop of field rules.
#include "app/run/importrun.h"

#include <ctime>
#include <filesystem>
#include <random>

#include "app/run/importrun_internal.h"
#include "engine/foundation/charcase.h"
#include "engine/foundation/engineerror.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/formats.h"

namespace orvex {

const char* const kMapNameMissingText = "An Import Map File Name is missing.";
const char* const kPrimaryKeyMissingText = "Primary Key field name is missing";
const char* const kCancelQuestionText = "Some data has already be imported.  \n\nDo you want to cancel importing data?";

using trelsa::AnsiUpperCase;

namespace {

// Indexed with month - 1, since DecodeDate gives months 1 to 12: month 3 gives "March".
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// The wrapper the conversion functions read the identifier table through.
class TAdsLookup : public ISourceLookupTable {
 public:
  // Keeps only a reference, so the wrapped table must outlive the lookup. ImportMapTable builds
  // one over the member tblADTSource3 for each table it imports.
  explicit TAdsLookup(ads::TAdsTable& table) : FTable(table) {}
  bool GetActive() const override { return FTable.GetActive(); }
  bool FindKey(const std::vector<std::string>& keyValues) override {
    // Each text key becomes an ads::TAdsValue through its converting constructor, in the same
    // order, before the table searches its active index.
    std::vector<ads::TAdsValue> values(keyValues.begin(), keyValues.end());
    return FTable.FindKey(values);
  }
  bool HasField(const std::string& fieldName) const override {
    // IndexOf gives a negative index for an unknown name, so a missing field answers false.
    return FTable.GetFieldDefs().IndexOf(fieldName) >= 0;
  }
  std::string GetFieldText(const std::string& fieldName) const override {
    return FTable.FieldByName(fieldName).AsString();
  }

 private:
  ads::TAdsTable& FTable;
};

// The side tables of the five destinations that have them; a base name must be one of these words.
struct TSideTables {
  // Compared with == to the destination base name, which OpenSideTables receives upper-cased, so
  // these words must stay upper case.
  const char* BaseName;
  const char* Category;
  // nullptr when the destination has no such table, and OpenSideTables then opens nothing into
  // that slot.
  const char* Phone;
  const char* Partner;
};
// In each row, the category table opens into tblDest2, the phone table into tblDest3 and the
// partner table into tblDest4.
constexpr TSideTables kSideTables[] = {
    {"CONTACT", "ContactCategory.dat", "ContactPhone.dat", nullptr},
    {"DIAGNOSIS", "DiagnosisCategory.dat", nullptr, nullptr},
    {"INSURANCE", "InsuranceCategory.dat", "InsurancePhone.dat", "EDIPartner.dat"},
    {"PATIENT", "PatientCategory.dat", "PatientPhone.dat", nullptr},
    {"PROCEDURE", "ProcedureCategory.dat", nullptr, nullptr},
};

}  // namespace

// std::visit picks the operator by the type the source variant holds, and each type maps to the
// matching destination type. Currency is a scaled integer divided by rtl::CurrencyScale: if the
// scale were 100, a Value of 1250 would become 12.5.
TDestValue ToDestValue(const ads::TAdsValue& value) {
  struct Visitor {
    TDestValue operator()(std::monostate) const { return std::monostate{}; }
    TDestValue operator()(bool v) const { return v; }
    TDestValue operator()(int64_t v) const { return v; }
    TDestValue operator()(double v) const { return v; }
    TDestValue operator()(const ads::CurrencyValue& v) const {
      return static_cast<double>(v.Value) / static_cast<double>(rtl::CurrencyScale);
    }
    // Date-times keep their serial value but are wrapped in TDestDateTime, so the destination can
    // tell them from a plain double.
    TDestValue operator()(const ads::DateTimeValue& v) const { return TDestDateTime{v.Value}; }
    TDestValue operator()(const std::string& v) const { return v; }
  };
  return std::visit(Visitor{}, value);
}

// True only for the engine's own error type carrying kKeyViolation. Any other exception reads as
// an ordinary record error in ImportMapTable's log.
bool IsKeyViolation(const std::exception& e) {
  const auto* engineError = dynamic_cast<const trelsa::ETRELSAEngineError*>(&e);
  return engineError != nullptr && engineError->ErrorCode() == kKeyViolation;
}

std::string FormatImportDate(rtl::TDateTime value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  rtl::DecodeDate(value, year, month, day);
  rtl::DecodeTime(value, hour, minute, second, ms);
  // Twelve-hour clock: hour 0 shows as 12 AM, hour 12 as 12 PM and hour 13 as 1 PM.
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  // Minutes are padded to two digits but the hour is not, so 14:07 reads "2:07 PM" and 9:05 reads
  // "9:05 AM".
  const std::string minutes = (minute < 10 ? "0" : "") + std::to_string(minute);
  return std::string(kMonthNames[month - 1]) + " " + std::to_string(day) + ", " + std::to_string(year) + " at " +
         std::to_string(hour12) + ":" + minutes + " " + (hour < 12 ? "AM" : "PM");
}

// Every source component and the query share the data module's one connection. Pointing that
// connection at another folder in ImportTables therefore redirects them all at once.
TImportRun::TImportRun(IImportDataModule& dataModule, IImportView& view) : FDataModule(dataModule), FView(view) {
  ads::TAdsConnection* connection = &dataModule.GetAdsConnection();
  for (ads::TAdsTable* t : {&tblADTSource1, &tblADTSource3, &tblADTSource4, &tblADTSource5, &tblADTSource6,
                            &tblADTSource7, &tblADTCase, &tblADTClaim, &tblPAX, &tblTrans, &tblPatientLookupImport})
    t->SetAdsConnection(connection);
  qryADTSource = std::make_unique<ads::TAdsQuery>();
  qryADTSource->SetAdsConnection(connection);
}

TImportRun::~TImportRun() = default;

// Static, so it can run before a TImportRun exists. Only emptiness is checked here; LoadImportMap
// later checks that the file exists.
bool TImportRun::CheckMapName(const std::string& mapName, IImportView& view) {
  if (!mapName.empty()) return true;
  view.ShowError(kMapNameMissingText);
  return false;
}

// Only stores the three values; nothing is opened until StartImport.
void TImportRun::Setup(const std::string& mapFileName, const std::string& sourceFolder, const std::string& destAlias) {
  FMapFileName = mapFileName;
  FSourceFolder = sourceFolder;
  FDestAlias = destAlias;
}

std::vector<std::string> TImportRun::GetLog() const {
  // FImportMap is first created in LoadImportMap, so before StartImport there is no log to give.
  return FImportMap ? FImportMap->GetLog() : std::vector<std::string>{};
}

// A clock injected through SetClock takes precedence. Otherwise this is the local wall time to the
// second, with milliseconds forced to 0.
rtl::TDateTime TImportRun::Now() const {
  if (FNow) return FNow();
  const std::time_t seconds = std::time(nullptr);
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1. The date and time serials
  // then add into one TDateTime.
  return rtl::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         rtl::EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, 0);
}

// Without an injected source, builds a random GUID from two 64-bit draws of a per-thread engine,
// braced and in upper-case hex.
std::string TImportRun::NewGuid() const {
  if (FNewGuid) return FNewGuid();
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  uint64_t hi = engine(), lo = engine();
  hi = (hi & ~0xF000ull) | 0x4000ull;                       // version 4
  lo = (lo & ~(0xC000ull << 48)) | (0x8000ull << 48);        // variant 10
  char text[40];
  // hi supplies the first three groups (32, 16 and 16 bits) and lo the last two (its top 16 bits
  // and its low 48). The 40-byte buffer holds the 38 characters plus the terminator.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return text;
}

// Needs a loaded map. The table loop runs only after LoadImportMap has created it, and StartImport
// checks for it before logging a stop.
void TImportRun::Log(const std::string& line) { FImportMap->AddToLog(line); }

void TImportRun::CancelClicked() {
  if (!FView.Confirm(kCancelQuestionText)) return;
  // Recorded even while a run is going, so the window can read it through GetCloseRequested.
  FCloseRequested = true;
  // A running import does not look at the request; it closes the window itself at its end.
  if (!FRunning) FView.CloseWindow();
}

void TImportRun::StartImport() {
  FRunning = true;
  // Cleared so that a stop before the first table logs without a table name.
  FCurrentTable.clear();
  try {
    // ImportTables runs only when the map loaded; a false result from LoadImportMap has already
    // shown its own box.
    if (LoadImportMap()) ImportTables();
  } catch (const std::exception& e) {
    // Reset before the modal box, so a Cancel answered while the box is up finds no run going and
    // closes the window.
    FRunning = false;
    // The box shows the bare message; the log, which the wizard shows and saves, says where the
    // run stopped, so that a stopped run never reads as a finished one.
    if (FImportMap) {
      if (FCurrentTable.empty())
        Log(std::string("Import stopped: ") + e.what());
      else
        Log("Import stopped at \"" + FCurrentTable + "\": " + e.what());
    }
    FView.ShowError(e.what());
    return;
  }
  FRunning = false;
}

bool TImportRun::LoadImportMap() {
  // A fresh map replaces any earlier one before the existence check, so a failed load leaves an
  // empty log rather than a previous run's.
  FImportMap = std::make_unique<TfmImportMap>();
  if (!std::filesystem::exists(FMapFileName)) {
    FView.ShowError("The import map \"" + FMapFileName + "\" is not found");
    return false;
  }
  try {
    FImportMap->LoadMapFromFile(FMapFileName);
  } catch (const std::exception&) {
    FView.ShowError("\"" + FMapFileName + "\" is not an Import Map file.");
    return false;
  }
  // The log header is name, version, folder and date, then a blank line before the table entries.
  Log("Import Map Name: " + FImportMap->GetMapName());
  Log("Version: " + std::to_string(FImportMap->GetMapVersion()));
  Log("Source Folder: " + FSourceFolder);
  Log("Import Date: " + FormatImportDate(Now()));
  Log(" ");
  return true;
}

bool TImportRun::SourceExists(const std::string& tableName) {
  // A throw-away component on the shared connection checks the name without disturbing any table
  // component that is already open.
  ads::TAdsTable probe;
  probe.SetAdsConnection(&Connection());
  probe.SetTableName(tableName);
  return probe.Exists();
}

void TImportRun::OpenSource(ads::TAdsTable& table, const std::string& tableName, const std::string& indexName) {
  try {
    table.Close();
    // The index is cleared before the table name changes, so the old index name is never applied
    // to the new table. The new index is set only after the name.
    table.SetIndexName("");
    table.SetTableName(tableName);
    table.SetIndexName(indexName);
    table.Open();
  } catch (const std::exception& e) {
    LogOpenFailure(tableName, e);
    // Rethrown after logging, so the caller's own handler, or StartImport at the top, decides
    // whether the run goes on.
    throw;
  }
}

void TImportRun::LogOpenFailure(const std::string& tableName, const std::exception& e) {
  // The reader's own words do not name the table a converter wanted; this line does.
  if (!SourceExists(tableName))
    Log("Warning: Table \"" + tableName + "\" is missing.");
  else
    Log("Error: Table \"" + tableName + "\" cannot be read - " + e.what());
}

std::unique_ptr<IDestTable> TImportRun::OpenDest(const std::string& tableName, const std::string& indexName) {
  // Each call opens a new table object. Assigning it to a tblDest slot releases whatever that slot
  // held.
  return FDataModule.GetDestDatabase().OpenTable(tableName, indexName);
}

// Needs a loaded map.
bool TImportRun::IsADT() const { return FImportMap->GetSourceTableType() == istADT; }

void TImportRun::ImportTables() {
  // Patient-code repairs and unknown-provider resources last for one run. The later converters
  // rely on the entries the patient converter made earlier in the same run.
  FRepairedPatientCodes.clear();
  FUnknownProviderResources.clear();
  // A refused source reads as missing: the connection may still name an earlier folder.
  if (FDataModule.SetSourceADTPath(FSourceFolder, FImportMap->GetUserName(), FImportMap->GetPassword()).empty()) {
    Connection().Disconnect();
    Connection().SetConnectPath("");
  }
  // Without the chosen database the rows would go to whatever directory the database named before.
  if (!FDataModule.SetSourceByAlias(FDestAlias)) {
    const std::string text = "The destination database \"" + FDestAlias + "\" is not found.";
    Log(text);
    FView.ShowError(text);
    return;
  }
  const TfmTableDefList& tables = FImportMap->GetTableDefList();
  // One part per table definition plus one; the bar steps once per definition at the top of the
  // loop.
  FView.SetTotalParts(tables.Count() + 1);
  // Destinations left from an earlier run are released before the first table.
  tblDest1.reset();
  tblDest2.reset();
  tblDest3.reset();
  tblDest4.reset();

  for (TfmTableDef* tableDef : tables) {
    FView.StepTotal();
    FView.ProcessMessages();
    const std::string& sourceName = tableDef->GetSourceTableName();
    FCurrentTable = sourceName;
    // Names that do not start with '-', including an empty name, are map tables. Their tables are
    // closed only when ImportMapTable reports an import, because a skipped table opened nothing.
    if (sourceName.empty() || sourceName[0] != '-') {
      if (ImportMapTable(*tableDef)) CloseTablesAfterTable();
      continue;
    }
    // Built-in converters match case-insensitively. "-MSPATIENT" must match whole, while the
    // others match by prefix, so "-MSEncounter(NoZero)" still reaches ImportEncounters.
    const std::string upper = AnsiUpperCase(sourceName);
    if (upper == "-MSPATIENT") {
      ImportPatients();
    } else if (upper.compare(0, 12, "-MSENCOUNTER") == 0) {
      const size_t paren = upper.find('(');
      // True only when NOZERO directly follows a '(' that is not the first character.
      // "-MSENCOUNTER(NOZERO)" gives true; "-MSENCOUNTER" gives false.
      const bool noZero = paren != std::string::npos && paren >= 1 && upper.compare(paren + 1, 6, "NOZERO") == 0;
      ImportEncounters(noZero);
    } else if (upper.compare(0, 14, "-MSAPPOINTMENT") == 0) {
      // The appointment entry also runs the wait list, after the appointments.
      ImportAppointments();
      ImportWaitList();
    } else if (upper.compare(0, 12, "-MSMULTILINK") == 0) {
      ImportMultilinks();
    }
    // An unrecognised '-' name runs no converter but still closes the tables.
    CloseTablesAfterTable();
  }
  // Cleared so that a later exception is not reported against the last table.
  FCurrentTable.clear();
  tblPatientLookupImport.Close();
  // A finished run closes the window itself, whether or not Cancel was asked for.
  FView.CloseWindow();
}

void TImportRun::CloseTablesAfterTable() {
  tblDest1.reset();
  tblDest2.reset();
  tblDest3.reset();
  // The EDI partners too: left open, a later table's SAVEPAYERID would write into them.
  tblDest4.reset();
  // Only the two source components the map loop opens are reset here. Clearing the name, index and
  // filter means the next Exists or OpenSource starts from nothing.
  if (tblADTSource1.GetActive()) {
    tblADTSource1.Close();
    tblADTSource1.SetIndexName("");
    tblADTSource1.SetTableName("");
  }
  if (tblADTSource3.GetActive()) {
    tblADTSource3.Close();
    tblADTSource3.SetTableName("");
    tblADTSource3.SetFiltered(false);
    tblADTSource3.SetFilter("");
    tblADTSource3.SetIndexName("");
  }
}

void TImportRun::OpenSideTables(const std::string& baseName) {
  // Whole words only: CON or PRO must not open the contact or procedure side tables.
  for (const TSideTables& side : kSideTables) {
    if (baseName != side.BaseName) continue;
    tblDest2 = OpenDest(side.Category, "By Description");
    if (side.Phone != nullptr) tblDest3 = OpenDest(side.Phone, "By Phone");
    if (side.Partner != nullptr) tblDest4 = OpenDest(side.Partner, "By Code");
  }
}

// Reads a field of the current source record as text. An empty name, a non-ADT map, an unknown
// field and a read error all give "", so callers cannot tell a missing field from an empty one.
std::string TImportRun::GetSourceValue(const std::string& fieldName) {
  if (fieldName.empty() || !IsADT()) return {};
  try {
    ads::TAdsField* field = tblADTSource1.FindField(fieldName);
    return field == nullptr ? std::string() : field->AsString();
  } catch (const std::exception&) {
    return {};
  }
}

bool TImportRun::CanWriteField(const std::string& workValue) const {
  // Append maps write every field and replace maps must pass all three checks of the current rule;
  // any other map type writes nothing.
  switch (FImportMap->GetImportMapType()) {
    case imtAppend: return true;
    case imtReplace: break;
    default: return false;
  }
  // ProcessRule sets FCurrentRule before any writer calls this.
  const TfmFieldDef& rule = *FCurrentRule;
  // With ReplaceIfDestIsBlank set, a destination field that already holds a value keeps it.
  if (rule.GetReplaceIfDestIsBlank() && !tblDest1->IsFieldNull(FDestFieldName)) return false;
  if (rule.GetReplaceIfSourceIsNotBlank() && workValue.empty()) return false;
  // Compares the destination's text form exactly, including case.
  if (!rule.GetReplaceIfDestIsValue().empty() && tblDest1->GetFieldText(FDestFieldName) != rule.GetReplaceIfDestIsValue())
    return false;
  return true;
}

bool TImportRun::ImportMapTable(TfmTableDef& tableDef) {
  const std::string& sourceName = tableDef.GetSourceTableName();
  const std::string& destName = tableDef.GetDestTableName();
  Log("* Importing: " + sourceName + " to " + destName);
  // The key field name is taken from the first primary-key rule of this table.
  FKeyFieldName.clear();
  if (!IsADT()) {
    // No other source type is read: its loop would never reach an end.
    Log("Warning: Source type of \"" + sourceName + "\" is not supported.");
    return false;
  }
  tblADTSource1.Close();
  tblADTSource1.SetIndexName("");
  // The name is set without opening, so Exists can test the file before OpenSource opens it.
  tblADTSource1.SetTableName(sourceName);
  if (!tblADTSource1.Exists()) {
    Log("Warning: Source File \"" + sourceName + "\" does not exist.");
    return false;
  }
  OpenSource(tblADTSource1, sourceName, "");
  FView.SetFileParts(static_cast<int>(tblADTSource1.GetRecordCount()));
  const std::string upperSource = AnsiUpperCase(sourceName);
  // Only these two sources get the identifier table. A failure to open it is swallowed, and the
  // closed table then reports itself inactive through the lookup.
  if ((upperSource == "MWADD.ADT" || upperSource == "MWRPH.ADT") && SourceExists("MWEDI_ID.ADT")) {
    try {
      OpenSource(tblADTSource3, "MWEDI_ID.ADT", "IDX_IDS");
      // Only rows whose insurance and facility codes are both empty stay visible.
      tblADTSource3.SetFilter("(Insurance Code = '') and (Facility Code = '')");
      tblADTSource3.SetFiltered(true);
    } catch (const std::exception&) {
      tblADTSource3.Close();
    }
  }
  FView.SetFilePosition(0);

  tblDest1 = OpenDest(destName, "");
  std::string baseName = AnsiUpperCase(tblDest1->GetTableName());
  const size_t dot = baseName.find('.');
  // The base name is the upper-cased destination name up to its first dot: "patient.dat" gives
  // "PATIENT". A dot in first place leaves the whole name.
  if (dot != std::string::npos && dot >= 1) baseName.resize(dot);
  FView.SetFileCaption("File Progress: " + baseName);
  FView.ProcessMessages();
  OpenSideTables(baseName);

  // Lives for the whole record loop and wraps tblADTSource3 in whatever state it is in.
  TAdsLookup identifiers(tblADTSource3);
  TFunctionContext context;
  // The converters reach the run only through these callbacks and raw table pointers. The pointers
  // stay valid until CloseTablesAfterTable resets the slots.
  context.GetSourceValue = [this](const std::string& name) { return GetSourceValue(name); };
  context.CanWriteField = [this](const std::string& value) { return CanWriteField(value); };
  context.Now = [this] { return Now(); };
  context.Log = [this](const std::string& line) { Log(line); };
  context.Dest1 = tblDest1.get();
  context.Dest2 = tblDest2.get();
  context.Dest3 = tblDest3.get();
  context.Dest4 = tblDest4.get();
  context.Source3 = &identifiers;
  context.DestBaseName = baseName;

  const bool append = FImportMap->GetImportMapType() == imtAppend;
  // The end-of-file test also steps the progress bar and lets events through, once per record and
  // once more at the end.
  auto sourceEof = [this] {
    FView.StepFile();
    FView.ProcessMessages();
    return tblADTSource1.GetEof();
  };
  while (!sourceEof()) {
    // Both cancel flags restart for each record, so one rejected record does not skip the rest.
    FCancel = false;
    context.Cancel = false;
    try {
      // Append maps start a new record here. Under replace maps, the primary-key rule in
      // ProcessRule finds the record and puts it in edit.
      if (append) tblDest1->Append();
      for (TfmFieldDef* rule : tableDef.GetFieldDefs()) {
        bool stop = false;
        ProcessRule(*rule, context, stop);
        if (stop) break;
      }
      // A cancelled record is dropped, not posted.
      if (FCancel || context.Cancel)
        tblDest1->Cancel();
      else
        tblDest1->Post();
    } catch (const std::exception& e) {
      // The half-built record is cancelled before logging so the next record starts clean. The
      // loop then goes on with the next source record.
      tblDest1->Cancel();
      const std::string table = tblDest1->GetTableName();
      if (IsKeyViolation(e))
        Log("Primary Key \"" + FKeyValue + "\" already exists in " + table + " (" + FKeyFieldName + " field)");
      else
        Log("Error in record: " + table + " Source Field: " + FSourceFieldName + " Dest Field: " + FDestFieldName +
            " - " + e.what());
    }
    // The source advances after success and failure alike.
    tblADTSource1.Next();
  }
  Log("--- Done: " + sourceName);
  // Cleared so that nothing reads a rule of this table definition after its loop.
  FCurrentRule = nullptr;
  return true;
}

// Called once for each rule of a record, in map order. Setting stop ends the rule loop for this
// record only.
void TImportRun::ProcessRule(TfmFieldDef& rule, TFunctionContext& context, bool& stop) {
  FCurrentRule = &rule;
  FSourceFieldName = rule.GetSourceFieldName();
  FDestFieldName = rule.GetDestinationFieldName();
  if (context.Cancel) FCancel = true;
  if (rule.GetPrimaryKey()) {
    FKeyValue = GetSourceValue(FSourceFieldName);
    // Only the first key rule names the key field, which feeds the index name and the
    // duplicate-key log line.
    if (FKeyFieldName.empty()) FKeyFieldName = FDestFieldName;
    if (FImportMap->GetImportMapType() == imtReplace) {
      if (FKeyValue.empty()) {
        // An empty key would find (and overwrite) a record whose key is empty.
        FView.ShowError(kPrimaryKeyMissingText);
        FCancel = true;
        stop = true;
        return;
      }
      // Only on a change: the setter posts a record being edited, even for the same name.
      const std::string indexName = "By " + FKeyFieldName;
      if (tblDest1->GetIndexName() != indexName) tblDest1->SetIndexName(indexName);
      // A key not found in the destination cancels the record, so replace maps never add records.
      if (tblDest1->FindKey({FKeyValue})) {
        tblDest1->Edit();
      } else {
        FCancel = true;
        stop = true;
        return;
      }
    }
  }
  // A cancelled record gets no more writes, though the rule loop keeps calling until stop or the
  // last rule.
  if (FCancel) return;
  // Source functions take precedence over destination functions; only a rule with neither is a
  // plain copy.
  if (rule.GetIsSourceAFunction()) {
    RunSourceFunction(context, rule);
  } else if (rule.GetIsDestAFunction()) {
    RunDestFunction(context, rule);
  } else {
    PlainCopy(rule);
  }
  // A converter's cancel is carried into FCancel, so later rules skip and the record is cancelled.
  if (context.Cancel) FCancel = true;
}

void TImportRun::PlainCopy(TfmFieldDef& rule) {
  const std::string& s = FSourceFieldName;
  const std::string& d = FDestFieldName;
  try {
    if (!s.empty() && IsADT()) {
      if (ads::TAdsField* field = tblADTSource1.FindField(s)) {
        // FWorkValue keeps the text form for CanWriteField's blank test, while the typed value is
        // what gets written.
        FWorkValue = field->AsString();
        if (CanWriteField(FWorkValue)) tblDest1->SetFieldValue(d, ToDestValue(field->Value()));
      }
    }
    const std::string& defaultValue = rule.GetDefaultValue();
    // The default applies only when the destination field is still empty after the copy.
    if (!defaultValue.empty() && tblDest1->GetFieldText(d).empty()) {
      // A leading dot names a source field: ".City" takes the current record's City text.
      if (defaultValue[0] != '.') {
        tblDest1->SetFieldText(d, defaultValue);
      } else {
        const std::string named = GetSourceValue(defaultValue.substr(1));
        if (!named.empty())
          tblDest1->SetFieldText(d, named);
        else if (tblDest1->IsTextField(d))
          // Only text can hold the default's own text; a date or number stays empty, record kept.
          tblDest1->SetFieldText(d, defaultValue);
      }
    }
  } catch (const std::exception& e) {
    Log("Error on Table: " + tblDest1->GetTableName() + " Source Field: " + s + " Dest Field: " + d + " - " +
        e.what());
    // One failing field cancels the whole record, not only this rule.
    FCancel = true;
  }
}

}  // namespace orvex
