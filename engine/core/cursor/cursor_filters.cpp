// The cursor's filters: adding and activating them, the bitmaps it navigates by (built through its
// indexes where it can, record by record elsewhere), their upkeep after writes and the key list of
// sparse results; and the evaluator services that filters reach through the cursor.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_internal.h"
#include "engine/core/remote/requestcodes.h"
#include "engine/core/cursor/cursor_services.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/expr/evaluator.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/localestringlist.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

// The full-text key: flag, field number (2 bytes), 61 word bytes, record ID.
constexpr int kTextWordChars = 61;
constexpr int kReadAttempts = 4;

// The cursor whose records the evaluator is testing on this thread: the services of TEXTSEARCH,
// TEXTOCCURS and LASTAUTOINC answer for it.
thread_local TDataCursor* GEvaluatingCursor = nullptr;

struct TEvaluatingScope {
  TDataCursor* Saved;
  explicit TEvaluatingScope(TDataCursor* cursor) : Saved(GEvaluatingCursor) { GEvaluatingCursor = cursor; }
  ~TEvaluatingScope() { GEvaluatingCursor = Saved; }
  TEvaluatingScope(const TEvaluatingScope&) = delete;
  TEvaluatingScope& operator=(const TEvaluatingScope&) = delete;
};

// Whether a search text holds no word but stop words (or none at all).
bool OnlyStopWords(TDataCursor& c, const std::string& fieldName, const std::string& text) {
  const std::vector<std::string> words = c.BuildTextWordList(fieldName, text, true);
  TLocaleStringList stop;
  stop.SetLocaleID(c.GetTableLocaleID());
  for (const std::string& w : c.GetTextParams().StopWords) stop.Add(w);
  int index = 0;
  for (const std::string& w : words)
    if ((!w.empty() && w.back() == '*') || !stop.Find(w, index)) return false;
  return true;
}

class TCursorEvaluatorServices final : public IEvaluatorServices {
 public:
  // A search of stop words only finds no record, as through the full-text index, so that a filter
  // gives one answer whichever way it is evaluated.
  bool TextSearch(TExpToken* FieldToken, const char* Words, int32_t WordsLength, const char* FieldText,
                  int32_t FieldLength) override {
    TDataCursor* c = GEvaluatingCursor;
    if (c == nullptr || FieldToken == nullptr) return false;
    if (OnlyStopWords(*c, FieldToken->GetFieldName(), std::string(Words, static_cast<size_t>(std::max(WordsLength, 0)))))
      return false;
    return c->TextSearch(FieldToken->GetFieldNumber(), FieldToken->GetFieldName(), Words, WordsLength, FieldText,
                         FieldLength);
  }
  int32_t TextOccurs(TExpToken* FieldToken, const char* Words, int32_t WordsLength, const char* FieldText,
                     int32_t FieldLength) override {
    TDataCursor* c = GEvaluatingCursor;
    if (c == nullptr || FieldToken == nullptr) return 0;
    return c->TextOccurs(FieldToken->GetFieldNumber(), FieldToken->GetFieldName(), Words, WordsLength, FieldText,
                         FieldLength);
  }
  // The table's last auto-increment value. Only the cursor's own table is at hand here; another
  // table is opened by the SQL engine, so naming one is refused rather than answered with 0.
  int64_t LastAutoIncID(TExpToken* FunctionToken) override {
    TDataCursor* c = GEvaluatingCursor;
    const TExpToken* name = FunctionToken != nullptr ? FunctionToken->GetArgumentExpToken(0) : nullptr;
    if (c == nullptr || name == nullptr) return 0;
    const std::string table = name->StringValue();
    if (CompareTextNoCase(table, c->GetTableName()) != 0 && CompareTextNoCase(table, c->GetProperTableName()) != 0)
      throw rtl::EDatabaseError("LASTAUTOINC of the table '" + table +
                                "' needs the SQL engine, which is not available");
    return c->GetLastAutoIncID();
  }
  // Sub-selects run only inside the SQL engine.
  int64_t SubSelectRecordCount(TExpToken* Node) override {
    (void)Node;
    throw rtl::EDatabaseError("A sub-select in a filter needs the SQL engine, which is not available");
  }
};

TCursorEvaluatorServices GServices;

void RegisterServices() {
  if (GetEvaluatorServices() == nullptr) SetEvaluatorServices(&GServices);
}

}  // namespace

IEvaluatorServices& CursorEvaluatorServices() { return GServices; }

namespace {

TDataEngine& Engine(const TDataCursor& cursor) {
  if (TDataSession* session = cursor.GetDataSession()) return session->GetDataEngine();
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw rtl::EDatabaseError("The database engine is not initialized");
  return *engine;
}

bool BooleanResult(const TExpToken* t) {
  if (t->GetIsNull() || t->Value() == nullptr) return false;
  uint16_t v = 0;
  std::memcpy(&v, t->Value(), 2);
  return v != 0;
}

}  // namespace

// ---- The interfaces of the filter code, over the cursor ----

class TDataCursor::TFilterSide final : public IFilterListCursor, public IOptimizeCursor {
 public:
  explicit TFilterSide(TDataCursor& cursor) : C(cursor), List(this) {}

  // IFilterCursor.
  bool IsRemote() const override { return C.GetIsRemote(); }
  uint32_t GetLocaleID() const override { return static_cast<uint32_t>(C.FTable->GetLocaleID()); }
  int32_t GetPhysicalRecordsUsed() override { return C.FTable->GetPhysicalRecordsUsed(); }
  uint8_t GetIndexPos() const override { return C.FIndexPos; }
  void SelectIndexPos(uint8_t IndexPos) override { C.SelectFilterIndexPos(IndexPos); }
  bool ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex) override {
    return C.ChangeToIndexForFields(FieldNum, IsCaseInsensitive, AnyIndex);
  }
  uint8_t GetFieldDataType(uint16_t FieldNum) override { return Field(FieldNum).DataType; }
  int GetFieldKeySize(uint16_t FieldNum) override { return trelsa::GetFieldKeySize(Field(FieldNum)); }
  void MakeValueKey(uint16_t FieldNum, const TExpToken* Value, uint8_t* Key) override {
    C.MakeValueKey(FieldNum, Value, Key);
  }
  void BuildComparisonKeys(TExpOperator Operator, uint8_t FieldType, bool KeepNulls, bool IsNull, uint8_t* HighKey,
                           uint8_t* LowKey, int PartialLength, int FieldKeySize) override {
    C.BuildKeyRange(static_cast<TKeyRangeOperator>(Operator), FieldType, KeepNulls, IsNull, HighKey, LowKey,
                    PartialLength, FieldKeySize);
  }
  void SetKeyRangeBits(const uint8_t* LowKey, const uint8_t* HighKey, TDataBitmap& Bitmap) override {
    C.SetKeyRangeBits(LowKey, HighKey, Bitmap);
  }
  void BuildTextSearchBitmap(TDataBitmap& Bitmap, uint16_t FieldNumber, const std::string& SearchText,
                             const std::string& FieldName) override {
    C.BuildTextSearchBitmap(Bitmap, FieldNumber, SearchText, FieldName);
  }
  void EvaluateBitmapRecords(TDataBitmap& Bitmap, TExpToken* Token, pFilterFunction Callback, void* ClientData,
                             TExpOperator UpperOperator) override {
    C.EvaluateBitmapRecords(Bitmap, Token, Callback, ClientData, UpperOperator);
  }
  void ClearDeletedRecordBits(TDataBitmap& Bitmap) override { C.ClearDeletedRecordBits(Bitmap); }
  bool VerifyRecordFilter(void* RecordBuffer, int32_t RecordNumber, pFilterFunction Callback, void* ClientData,
                          TExpToken* Token) override {
    return C.VerifyRecordFilter(static_cast<const uint8_t*>(RecordBuffer), RecordNumber, Callback, ClientData, Token);
  }
  TOptimizeLevel GetExpressionOptimizeLevel(TExpToken* Token, bool CalculateCosts) override {
    return trelsa::GetExpressionOptimizeLevel(*this, Token, CalculateCosts);
  }
  bool RewriteExpression(TExpToken* Token, bool UseCosts) override { return trelsa::RewriteExpression(Token, UseCosts); }

  // IFilterListCursor.
  std::string GetTableName() const override { return C.GetProperTableName(); }
  std::string GetDatabaseName() const override {
    return C.FDataDirectory != nullptr ? C.FDataDirectory->GetName() : std::string();
  }
  void* GetFieldClientData() override { return &C; }
  pVerifyFieldCallback GetVerifyFieldCallback() override { return &TDataCursor::VerifyFilterField; }
  pEvaluateFieldCallback GetFilterFieldCallback() override { return &TDataCursor::GetFilterFieldValue; }
  bool GetRangeInEffect() override { return C.FRangeInEffect && !C.GetIsPhysicalNavigation(); }
  // The range bitmap is built once per bitmap build (BeginFilterBuild); each filter starts from it.
  void UpdateRangeBitmap(TDataBitmap& RangeBitmap) override { RangeBitmap.Assign(C.FRangeBitmap); }

  // IOptimizeCursor.
  int32_t GetRecordSize() override { return static_cast<int32_t>(C.FTable->GetPhysicalRecordSize()); }
  int32_t GetIndexKeySize() override { return C.FIndexPos == kTextIndexPos ? 68 : C.FKeySize; }
  bool GetIndexKeyCompressed() override { return C.FKeyCompressionType != 0; }
  bool GetIndexNoKeyStatistics() override { return C.FNoKeyStatistics; }
  int32_t GetOptimizationCount(TExpOperator Operator, const TExpToken* FieldToken, const TExpToken* ConstantToken,
                               int PartialLength) override {
    return C.GetOptimizationCount(Operator, FieldToken, ConstantToken, PartialLength);
  }
  bool IsTextIndexField(uint16_t FieldNum) override { return C.IsTextIndexField(FieldNum); }

  const TFieldDefinition& Field(uint16_t fieldNum) {
    const TFieldDefinition* f = C.FTable->GetPhysicalFieldDefinition(fieldNum);
    if (f == nullptr) RaiseCursorError(TRELSA_OUTOFRANGE, C.GetProperTableName());
    return *f;
  }

  TDataCursor& C;
  TCursorFilters List;
};

void TDataCursor::TFilterSideDeleter::operator()(TFilterSide* side) const { delete side; }

TCursorFilters& TDataCursor::Filters() {
  if (!FFilterSide) FFilterSide.reset(new TFilterSide(*this));
  return FFilterSide->List;
}

IFilterListCursor& TDataCursor::GetFilterListCursor() {
  Filters();
  return *FFilterSide;
}

IOptimizeCursor& TDataCursor::GetOptimizeCursor() {
  Filters();
  return *FFilterSide;
}

namespace {

// One bitmap build: the table read lock for its length, the cursor's own index put back at its end
// (the filter code moves between indexes), and refreshes asked for meanwhile held back.
class TFilterBuild {
 public:
  TFilterBuild(TDataCursor& cursor, int& depth, uint8_t home, std::function<void(uint8_t)> restore)
      : FDepth(depth), FHome(home), FRestore(std::move(restore)), FCursor(cursor) {
    ++FDepth;
    FCursor.ReadLockTable();
  }
  ~TFilterBuild() {
    FCursor.ReadUnlockTable();
    --FDepth;
    FRestore(FHome);
  }
  TFilterBuild(const TFilterBuild&) = delete;
  TFilterBuild& operator=(const TFilterBuild&) = delete;

 private:
  int& FDepth;
  uint8_t FHome;
  std::function<void(uint8_t)> FRestore;
  TDataCursor& FCursor;
};

}  // namespace

void TDataCursor::SelectFilterIndexPos(uint8_t indexPos) {
  if (indexPos == FIndexPos) return;
  FIndexPos = indexPos;
  LoadKeyDescription();
}

// ---- Adding, activating and dropping ----

int32_t TDataCursor::AddFilter(void* clientData, const std::string* filterExpr, TExpToken* nextToken,
                               bool freeTokens, pFilterFunction filterCallBack, bool useExisting, bool calculateCosts,
                               bool caseInsensitive, bool noPartialMatch) {
  CheckOpen();
  RegisterServices();
  TEvaluatingScope evaluating(this);
  TFilterBuild build(*this, FFilterBuildDepth, FIndexPos, [this](uint8_t p) { SelectFilterIndexPos(p); });
  const int32_t handle = Filters().AddFilter(clientData, filterExpr, nextToken, freeTokens, filterCallBack,
                                             useExisting, calculateCosts, caseInsensitive, noPartialMatch);
  if (GetIsRemote()) return RemoteAddFilter(handle, freeTokens, useExisting, calculateCosts);
  return handle;
}

TFilter* TDataCursor::FindFilter(int32_t filterHandle) { return Filters().FindFilter(filterHandle); }

void TDataCursor::RecountAndReposition() {
  FFilterCountBits = -1;
  bool rebuild = FFiltersInEffect && !(FFilterSide && FFilterSide->List.AnyActive());
  // A filter built on the bitmaps of earlier ones was narrowed by them: once one of those goes,
  // it must be built again, or it would keep hiding the records only the gone filter refused.
  if (FFilterSide)
    for (TFilter* f : FFilterSide->List.GetFilters())
      if (f->GetIsActive() && f->GetUseExistingBitmaps() && f->GetOptimizeLevel() != olFull) rebuild = true;
  // (Physical order without filters rebuilds too: the bitmap then holds the live records.)
  if (rebuild) UpdateAllFilterBitmaps();
  UpdateFilterRecordCount();
  BuildFilterKeys();
  RepositionCurrentRecord();
}

void TDataCursor::ActivateFilter(int32_t filterHandle) {
  CheckOpen();
  FFilterCountBits = -1;
  if (filterHandle != 0) Filters().FindFilter(filterHandle);  // an unknown handle raises 10050
  if (GetIsRemote()) return RemoteFilterRequest(REQUEST_ACTIVATEFILTER, filterHandle);
  {
    TEvaluatingScope evaluating(this);
    TFilterBuild build(*this, FFilterBuildDepth, FIndexPos, [this](uint8_t p) { SelectFilterIndexPos(p); });
    const auto start = std::chrono::steady_clock::now();
    const int32_t used = FTable->GetPhysicalRecordsUsed();
    FRangeBitmap.SetBitCount(std::max(used, 0));
    if (FRangeInEffect && !GetIsPhysicalNavigation()) UpdateRangeBitmap(FRangeBitmap);
    Filters().ActivateFilter(filterHandle);
    FFilterExecutionTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  UpdateFiltersInEffect();
  UpdateFilterRecordCount();
  BuildFilterKeys();
  RepositionCurrentRecord();
}

void TDataCursor::DeactivateFilter(int32_t filterHandle) {
  CheckOpen();
  FFilterCountBits = -1;
  if (filterHandle != 0) Filters().FindFilter(filterHandle);
  if (GetIsRemote()) return RemoteFilterRequest(REQUEST_DEACTIVATEFILTER, filterHandle);
  Filters().DeactivateFilter(filterHandle);
  UpdateFiltersInEffect();
  RecountAndReposition();
}

void TDataCursor::DropFilter(int32_t filterHandle) {
  CheckOpen();
  FFilterCountBits = -1;
  if (filterHandle != 0) Filters().FindFilter(filterHandle);
  if (GetIsRemote()) return RemoteFilterRequest(REQUEST_DROPFILTER, filterHandle);
  Filters().DropFilter(filterHandle);
  UpdateFiltersInEffect();
  RecountAndReposition();
}

void TDataCursor::ResetFilter(int32_t filterHandle, void* recordBuffer, void* clientData,
                              pEvaluateFieldCallback fieldCallback, uint32_t localeID) {
  CheckOpen();
  TFilter* filter = Filters().FindFilter(filterHandle);
  FFilterCountBits = -1;
  {
    TEvaluatingScope evaluating(this);
    TFilterBuild build(*this, FFilterBuildDepth, FIndexPos, [this](uint8_t p) { SelectFilterIndexPos(p); });
    filter->ResetFilterExpression(recordBuffer, clientData, fieldCallback, localeID);
    const int32_t used = FTable->GetPhysicalRecordsUsed();
    FRangeBitmap.SetBitCount(std::max(used, 0));
    if (FRangeInEffect && !GetIsPhysicalNavigation()) UpdateRangeBitmap(FRangeBitmap);
    Filters().UpdateFilterBitmap(filter);
  }
  UpdateFilterRecordCount();
  BuildFilterKeys();
  RepositionCurrentRecord();
}

TOptimizeLevel TDataCursor::GetFilterOptimizeLevel() const {
  return FFilterSide ? FFilterSide->List.GetFilterOptimizeLevel() : olNone;
}

void TDataCursor::FreeAllFilters() {
  FFilterCountBits = -1;
  if (FFilterSide) FFilterSide->List.DropFilter(0);
}

bool TDataCursor::HasActiveCallbackFilter() const {
  if (!FFilterSide || FFilterBuildDepth > 0) return false;
  for (TFilter* f : FFilterSide->List.GetFilters())
    if (f->GetIsActive() && f->GetIsCallbackFilter()) return true;
  return false;
}

// ---- The bitmap navigation runs through ----

bool TDataCursor::InFilterKeyMode() const {
  return FFiltersInEffect && !FFilterKeys.empty() && FFilterKeyIndexPos == FIndexPos;
}

bool TDataCursor::RecordInFilterBitmap(int32_t recordNumber) const {
  if (!FFiltersInEffect) return true;
  return FFilterBitmap.BitSetChecked(recordNumber);
}

void TDataCursor::UpdateFiltersInEffect() {
  FFiltersInEffect = GetIsPhysicalNavigation() || (FFilterSide && FFilterSide->List.AnyActive());
}

void TDataCursor::UpdateAllFilterBitmaps() {
  FFilterCountBits = -1;
  if (FFilterBuildDepth > 0) {
    // A refresh met while a build reads the table: the build runs again once it ends.
    FFilterRebuildPending = true;
    return;
  }
  if (!FFiltersInEffect) return;
  if (FFreshHeaders && GetIsPhysicalNavigation() && !(FFilterSide && FFilterSide->List.AnyActive())) {
    // Every slot is live (the open checked): the headers' count is all the build needs. The range
    // bitmap serves only a range over an index, which sizes and builds it when it takes effect.
    FFilterBitmap.SetAllBits(std::max(FTable->GetPhysicalRecordsUsed(), 0));
    return;
  }
  TEvaluatingScope evaluating(this);
  TFilterBuild build(*this, FFilterBuildDepth, FIndexPos, [this](uint8_t p) { SelectFilterIndexPos(p); });
  // Bounded: a table that keeps changing under the build is left to the next refresh.
  for (int round = 0; round < 3; ++round) {
    FFilterRebuildPending = false;
    const int32_t used = std::max(FTable->GetPhysicalRecordsUsed(), 0);
    FFilterBitmap.SetBitCount(used);
    FRangeBitmap.SetBitCount(used);
    if (FRangeInEffect && !GetIsPhysicalNavigation()) UpdateRangeBitmap(FRangeBitmap);
    if (FFilterSide && FFilterSide->List.AnyActive()) {
      FFilterSide->List.UpdateAllFilterBitmaps();
    } else if (used > 0) {
      // Physical order without filters: every live record slot. Only a table with deleted slots
      // needs its records read to find them.
      FFilterBitmap.SetBits();
      if (FTable->GetTotalRecordCount() != used) ClearDeletedRecordBits(FFilterBitmap);
    }
    if (!FFilterRebuildPending) break;
  }
}

void TDataCursor::UpdateFilterRecordCount() {
  if (!FFiltersInEffect || FFilterBuildDepth > 0) return;
  const int32_t used = std::max(FTable->GetPhysicalRecordsUsed(), 0);
  // Counted before, and every record since was counted in or out as its bit changed (slots added
  // since then have clear bits, as a recount would find them).
  if (FFilterCountBits >= 0 && FFilterCountBits == FFilterBitmap.GetBitCount() && used >= FFilterCountBits) {
    FFilterBitmap.SetBitCount(used);
    FFilterCountBits = used;
    return;
  }
  FFilterCountBits = -1;
  FFilterBitmap.SetBitCount(used);
  if (used == 0) {
    FFilterRecordCount = 0;
    FFilterCountBits = 0;
    return;
  }
  std::vector<TFilter*> active;
  if (FFilterSide)
    for (TFilter* f : FFilterSide->List.GetFilters())
      if (f->GetIsActive()) {
        f->GetFilterBitmap().SetBitCount(used);
        active.push_back(f);
      }
  const bool range = FRangeInEffect && !GetIsPhysicalNavigation();
  if (range) {
    FRangeBitmap.SetBitCount(used);
    FFilterBitmap.Assign(FRangeBitmap);
    for (TFilter* f : active) FFilterBitmap.AndBits(f->GetFilterBitmap());
    const int64_t set = FFilterBitmap.TotalBitsSet();
    FFilterRecordCount = std::min<int64_t>(set, FTable->GetTotalRecordCount());
    if (FFilterRecordCount == set) FFilterCountBits = used;
    return;
  }
  if (!active.empty()) {
    FFilterBitmap.Assign(active.front()->GetFilterBitmap());
    for (size_t i = 1; i < active.size(); ++i) FFilterBitmap.AndBits(active[i]->GetFilterBitmap());
  }
  // Without filters the bitmap holds the live records, kept so by the record upkeep.
  FFilterRecordCount = FFilterBitmap.TotalBitsSet();
  FFilterCountBits = used;
}

void TDataCursor::BuildFilterKeys() {
  if (FFilterBuildDepth > 0) return;
  ClearFilterKeys();
  FFilterKeyIndexPos = kPhysicalOrderPos;
  if (!FFiltersInEffect) return;
  const int64_t records = FTable->GetTotalRecordCount();
  const int64_t used = FTable->GetPhysicalRecordsUsed();
  if (!ShouldBuildFilterKeys(records, GetIsPhysicalNavigation(), FRangeInEffect, FFilterRecordCount, used,
                             Engine(*this).GetFilterIndexThreshhold()))
    return;
  FFilterKeys.reserve(static_cast<size_t>(FFilterRecordCount));
  ReadLockTable();
  struct TUnlock {
    TDataCursor* C;
    ~TUnlock() { C->ReadUnlockTable(); }
  } unlock{this};
  int32_t record = 0;
  while (FFilterBitmap.NextBitSet(record)) {
    TRecord* cached = nullptr;
    int attempt = 0;
    while (!GetRecord(record, true, false, cached, dirForward))
      if (++attempt == kReadAttempts) RaiseCursorError(TRELSA_FILECORRUPT, GetProperTableName());
    std::vector<uint8_t> key(FKeySize);
    GetKeyValues(cached->Data(), key.data());
    PutRecord(cached);
    FFilterKeys.push_back(std::move(key));
  }
  std::sort(FFilterKeys.begin(), FFilterKeys.end(), [this](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return CompareKeys(a.data(), b.data(), FKeySize) < 0;
  });
  FFilterKeyIndexPos = FIndexPos;
}

// ---- Record upkeep ----

namespace {
bool KeyInRange(TDataCursor& c, const uint8_t* recordBuffer, const uint8_t* begin, const uint8_t* end) {
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  c.GetKeyValues(recordBuffer, key.data());
  return c.CompareKeys(key.data(), begin, c.GetKeySize()) >= 0 && c.CompareKeys(key.data(), end, c.GetKeySize()) <= 0;
}
}  // namespace

bool TDataCursor::VerifyRangeAndFilters(int32_t recordNumber, const uint8_t* recordBuffer) {
  if (FTable->GetTotalRecordCount() == 0) return false;
  const bool deleted = recordBuffer[0] == rsDeleted;
  const bool range = FRangeInEffect && !GetIsPhysicalNavigation();
  if (FFilterBuildDepth > 0) return !deleted && RecordInFilterBitmap(recordNumber);
  if (!FFiltersInEffect) {
    if (deleted) return false;
    return !range || KeyInRange(*this, recordBuffer, FBeginBuffer.data(), FEndBuffer.data());
  }
  if (deleted) {
    DeleteRecordFromFilters(recordNumber);
    return false;
  }
  const int32_t used = std::max(FTable->GetPhysicalRecordsUsed(), 0);
  const bool counted = FFilterCountBits >= 0 && FFilterCountBits == FFilterBitmap.GetBitCount();
  bool passes = true;
  if (range) {
    FRangeBitmap.SetBitCount(used);
    passes = KeyInRange(*this, recordBuffer, FBeginBuffer.data(), FEndBuffer.data());
    if (passes)
      FRangeBitmap.SetBitChecked(recordNumber);
    else
      FRangeBitmap.ClearBitChecked(recordNumber);
  }
  if (FFilterSide) {
    TEvaluatingScope evaluating(this);
    for (TFilter* f : FFilterSide->List.GetFilters())
      if (f->GetIsActive() && !f->VerifyRecord(recordNumber, const_cast<uint8_t*>(recordBuffer))) passes = false;
  }
  FFilterBitmap.SetBitCount(used);
  const bool was = FFilterBitmap.BitSetChecked(recordNumber);
  if (passes)
    FFilterBitmap.SetBitChecked(recordNumber);
  else
    FFilterBitmap.ClearBitChecked(recordNumber);
  if (counted) {
    FFilterRecordCount += static_cast<int64_t>(FFilterBitmap.BitSetChecked(recordNumber)) - static_cast<int64_t>(was);
    FFilterCountBits = FFilterBitmap.GetBitCount();
  }
  return passes;
}

void TDataCursor::UpdateRecordInFilters(int32_t recordNumber, const uint8_t* recordBuffer) {
  if (!FFiltersInEffect) return;
  VerifyRangeAndFilters(recordNumber, recordBuffer);
}

void TDataCursor::DeleteRecordFromFilters(int32_t recordNumber) {
  const bool counted = FFilterCountBits >= 0 && FFilterCountBits == FFilterBitmap.GetBitCount();
  const bool was = FFilterBitmap.BitSetChecked(recordNumber);
  FRangeBitmap.ClearBitChecked(recordNumber);
  FFilterBitmap.ClearBitChecked(recordNumber);
  if (FFilterSide)
    for (TFilter* f : FFilterSide->List.GetFilters())
      if (f->GetIsActive()) f->DeleteRecord(recordNumber);
  if (counted) {
    if (was) --FFilterRecordCount;
  } else if (FFilterRecordCount > 0) {
    --FFilterRecordCount;
  }
}

void TDataCursor::UpdateFilterKey(int32_t recordNumber, const uint8_t* newRecordBuffer,
                                  const uint8_t* oldRecordBuffer) {
  if (FFilterKeys.empty() || FFilterKeyIndexPos != FIndexPos) return;
  std::vector<uint8_t> key(FKeySize);
  int position = 0;
  GetKeyValues(oldRecordBuffer, key.data());
  if (FindFilterKey(key.data(), position)) FFilterKeys.erase(FFilterKeys.begin() + position);
  if (FTable->GetTotalRecordCount() == 0 || FFilterRecordCount == 0 || !FFilterBitmap.BitSetChecked(recordNumber))
    return;
  GetKeyValues(newRecordBuffer, key.data());
  if (!FindFilterKey(key.data(), position)) FFilterKeys.insert(FFilterKeys.begin() + position, key);
}

void TDataCursor::DeleteFilterKey(const uint8_t* recordBuffer) {
  if (FFilterKeys.empty() || FFilterKeyIndexPos != FIndexPos) return;
  std::vector<uint8_t> key(FKeySize);
  GetKeyValues(recordBuffer, key.data());
  int position = 0;
  if (FindFilterKey(key.data(), position)) FFilterKeys.erase(FFilterKeys.begin() + position);
}

// ---- Record by record ----

bool TDataCursor::VerifyRecordFilter(const uint8_t* recordBuffer, int32_t recordNumber, pFilterFunction callback,
                                     void* clientData, TExpToken* token) {
  if (callback != nullptr)
    return callback(clientData, static_cast<int32_t>(FTable->GetPhysicalRecordSize()),
                    const_cast<uint8_t*>(recordBuffer), recordNumber);
  if (token == nullptr) return true;
  TEvaluatingScope evaluating(this);
  EvaluateExpression(token, const_cast<uint8_t*>(recordBuffer), this, &TDataCursor::GetFilterFieldValue,
                     static_cast<uint32_t>(FTable->GetLocaleID()));
  return BooleanResult(token);
}

void TDataCursor::EvaluateBitmapRecords(TDataBitmap& bitmap, TExpToken* token, pFilterFunction callback,
                                        void* clientData, TExpOperator upperOperator) {
  if (upperOperator != eoAND) bitmap.SetBits();
  const bool test = token != nullptr || callback != nullptr;
  const int32_t used = FTable->GetPhysicalRecordsUsed();
  const int64_t candidates = bitmap.TotalBitsSet();
  const int64_t maxReadLocks = std::max<int64_t>(1, Engine(*this).GetMaxReadLockCount());
  const int64_t stretch = std::max<int64_t>(1, candidates / maxReadLocks);
  ReadLockTable();
  struct TUnlock {
    TDataCursor* C;
    ~TUnlock() { C->ReadUnlockTable(); }
  } unlock{this};
  std::vector<uint8_t> record(FTable->GetPhysicalRecordSize());
  int64_t visited = 0;
  int32_t n = 0;
  while (bitmap.NextBitSet(n)) {
    if (n > used) {
      bitmap.ClearBit(n);
      continue;
    }
    TRecord* cached = nullptr;
    int attempt = 0;
    while (!GetRecord(n, true, false, cached, dirForward))
      if (++attempt == kReadAttempts) RaiseCursorError(TRELSA_FILECORRUPT, GetProperTableName());
    std::memcpy(record.data(), cached->Data(), std::min(record.size(), cached->Size()));
    PutRecord(cached);
    bool passes = record[0] != rsDeleted;
    if (passes && test) {
      try {
        passes = VerifyRecordFilter(record.data(), n, callback, clientData, token);
      } catch (const ETRELSAEngineError& e) {
        // The record changed under the evaluation (its BLOB went meanwhile): it fails.
        if (e.ErrorCode() != TRELSA_KEYORRECDELETED) throw;
        passes = false;
      }
    }
    if (!passes) bitmap.ClearBit(n);
    if (++visited % stretch == 0 && FReadLockCount > 0) {
      // Let writers of other sessions in between stretches: every hold goes, then comes back.
      const int held = FReadLockCount;
      while (FReadLockCount > 0) ReadUnlockTable();
      for (int i = 0; i < held; ++i) ReadLockTable();
    }
  }
}

void TDataCursor::ClearDeletedRecordBits(TDataBitmap& bitmap) {
  EvaluateBitmapRecords(bitmap, nullptr, nullptr, nullptr, eoAND);
}

// ---- Fields for the verifier and the evaluator ----

bool TDataCursor::VerifyFilterField(void* clientData, TExpToken* fieldToken) {
  auto* c = static_cast<TDataCursor*>(clientData);
  const int pos = c->GetFieldPosByName(fieldToken->GetFieldName());
  if (pos < 0) return false;
  const TFieldDefinition& f = c->FFieldDefinitions[static_cast<size_t>(pos)];
  if (f.FieldNum == 0) return false;
  fieldToken->SetFieldNumber(f.FieldNum);
  fieldToken->SetDataType(f.DataType);
  fieldToken->SetSubType(f.SubType);
  fieldToken->SetDataSize(f.DataSize);
  fieldToken->SetDataDecimals(f.DataDecimals);
  return true;
}

bool TDataCursor::GetFilterFieldValue(void* clientData, void* recordData, TExpToken* fieldToken) {
  auto* c = static_cast<TDataCursor*>(clientData);
  const TFieldDefinition* f = c->FTable->GetPhysicalFieldDefinition(fieldToken->GetFieldNumber());
  if (f == nullptr) RaiseCursorError(TRELSA_OUTOFRANGE, c->GetProperTableName());
  if (f->DataType == ftBlob) {
    c->ReadFilterBlob(*f, static_cast<const uint8_t*>(recordData), fieldToken);
    return true;
  }
  // A string is copied with its terminating zero: the buffer holds one byte more than the field.
  if (fieldToken->ValueBufferSize() < static_cast<int32_t>(f->DataSize) + 1) fieldToken->SetDataSize(f->DataSize + 1);
  std::memset(fieldToken->Value(), 0, static_cast<size_t>(fieldToken->ValueBufferSize()));
  const bool blank = ReadFieldValue(*f, static_cast<const uint8_t*>(recordData), c->FTable->GetPhysicalRecordSize(),
                                    fieldToken->Value(), c->GetProperTableName());
  if (blank) std::memset(fieldToken->Value(), 0, static_cast<size_t>(fieldToken->ValueBufferSize()));
  fieldToken->SetIsNull(blank);
  return true;
}

// A BLOB is read whole: a memo with a terminating zero (an empty memo is that zero alone), other
// BLOBs as they are. The BLOB is opened on a copy of the record, which the open marks.
void TDataCursor::ReadFilterBlob(const TFieldDefinition& field, const uint8_t* recordBuffer, TExpToken* fieldToken) {
  const bool blank = recordBuffer[field.Offset] == 0;
  const bool memo = field.SubType == stMemo;
  fieldToken->SetIsNull(blank);
  if (blank) {
    fieldToken->SetDataSize(memo ? 1 : 0);
    if (fieldToken->Value() != nullptr) fieldToken->Value()[0] = 0;
    return;
  }
  std::vector<uint8_t> record(recordBuffer, recordBuffer + FTable->GetPhysicalRecordSize());
  int32_t size = 0;
  OpenBlob(field.FieldNum, record.data(), 1, true, false, size);
  struct TFree {
    TDataCursor* C;
    const TFieldDefinition& F;
    std::vector<uint8_t>& R;
    ~TFree() noexcept(false) {
      if (std::uncaught_exceptions() == 0) C->FreeBlob(F.FieldNum, R.data(), true, false);
    }
  } free{this, field, record};
  size = std::max(size, 0);
  fieldToken->SetDataSize(size + (memo ? 1 : 0));
  int32_t got = 0;
  if (size > 0) GetBlob(field.FieldNum, record.data(), 0, fieldToken->Value(), size, got, true);
  if (got < size) fieldToken->SetDataSize(got + (memo ? 1 : 0));
  if (memo) fieldToken->Value()[got] = 0;
}

// ---- Probes without a bitmap ----

namespace {

// Record numbers (1 to Used) in ascending order, each once. The entries of one key come in record
// order; those of many keys are put in order through a bit per slot when they are many for the
// table's size, which costs less than sorting them.
void OrderRecords(std::vector<int32_t>& records, int32_t used) {
  if (std::is_sorted(records.begin(), records.end())) {
    records.erase(std::unique(records.begin(), records.end()), records.end());
    return;
  }
  const size_t words = static_cast<size_t>(std::max(used, 0)) / 64 + 1;
  if (words > records.size() * 4) {
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    return;
  }
  std::vector<uint64_t> bits(words, 0);
  for (const int32_t r : records) bits[static_cast<size_t>(r) / 64] |= uint64_t{1} << (r % 64);
  records.clear();
  for (size_t w = 0; w < words; ++w)
    for (uint64_t b = bits[w]; b != 0; b &= b - 1)
      records.push_back(static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(b))));
}

}  // namespace

bool TDataCursor::HasActiveFilters() const { return FFilterSide && FFilterSide->List.AnyActive(); }

bool TDataCursor::FindEqualKeyRecords(uint16_t fieldNum, const TExpToken* constant, std::vector<int32_t>& records) {
  // A probe of its own: the key buffers stay with the thread instead of being allocated each time.
  thread_local TEqualKeyProbe probe;
  probe.IndexPos = kPhysicalOrderPos;
  return FindEqualKeyRecords(probe, fieldNum, constant, records);
}

// The index a filter on the field uses, as chosen for the probe's earlier values while its
// definition still starts with the field with the same key size (another process may have changed
// the indexes meanwhile); chosen again otherwise. False when no index serves the field.
bool TDataCursor::SelectEqualKeyIndex(TEqualKeyProbe& probe, uint16_t fieldNum) {
  if (probe.IndexPos != kPhysicalOrderPos && probe.FieldNum == fieldNum) {
    const TIndexDefinition* d = FTable->GetIndexDefinition(probe.IndexPos);
    if (d != nullptr && d->KeyFieldCount > 0 && d->KeyFields[0] == fieldNum && d->KeySize == probe.KeySize &&
        !d->KeyCaseInsensitive) {
      SelectFilterIndexPos(probe.IndexPos);
      if (FKeySize == probe.KeySize) return true;
    }
  }
  probe.IndexPos = kPhysicalOrderPos;
  const TFieldDefinition* f = FTable->GetPhysicalFieldDefinition(fieldNum);
  if (f == nullptr || !ChangeToIndexForFields(fieldNum, false, false)) return false;
  probe.FieldNum = fieldNum;
  probe.IndexPos = FIndexPos;
  probe.KeySize = FKeySize;
  probe.FieldKeySize = trelsa::GetFieldKeySize(*f);
  return true;
}

// The key range of "field = value" on the current index, as the filter builds it for its bitmap;
// false when it is empty.
bool TDataCursor::MakeEqualKeyRange(const TEqualKeyProbe& probe, const TFieldDefinition& field,
                                    const TExpToken* constant, uint8_t* low, uint8_t* high) {
  std::memset(low, 0, FKeySize);
  const bool isNull = constant == nullptr || constant->GetIsNull();
  if (!isNull) MakeValueKey(field.FieldNum, constant, low);
  BuildKeyRange(koEQ, field.DataType, false, isNull, high, low, 0, probe.FieldKeySize);
  return CompareKeys(low, high, FKeySize) <= 0;
}

bool TDataCursor::FindEqualKeyRecords(TEqualKeyProbe& probe, uint16_t fieldNum, const TExpToken* constant,
                                      std::vector<int32_t>& records) {
  records.clear();
  CheckOpen();
  const TFieldDefinition* f = FTable->GetPhysicalFieldDefinition(fieldNum);
  if (f == nullptr) return false;
  TFilterBuild build(*this, FFilterBuildDepth, FIndexPos, [this](uint8_t p) { SelectFilterIndexPos(p); });
  if (!SelectEqualKeyIndex(probe, fieldNum)) return false;
  uint8_t* low = probe.Low.data();
  uint8_t* high = probe.High.data();
  if (!MakeEqualKeyRange(probe, *f, constant, low, high)) return true;
  const int32_t used = FTable->GetPhysicalRecordsUsed();
  RunRestartable([&](bool& restart) {
    records.clear();
    TPage* page = nullptr;
    TPageRelease release(*this, page);
    int position = 1;
    if (!DescendToFirstNotBelow(low, page, position, restart)) return false;
    for (;;) {
      const int n = page->GetNumberOfKeys();
      int last = n;
      bool stop = false;
      if (CompareKeys(page->GetKey(n), high, FKeySize) > 0) {
        SearchPageRangeEnd(page, high, last);
        if (CompareKeys(page->GetKey(last), high, FKeySize) > 0) last = position - 1;
        stop = true;
      }
      for (int k = position; k <= last; ++k) {
        const int32_t record = page->GetRecordNumber(k);
        if (record < 1 || record > used) RaiseIndexCorrupt();
        records.push_back(record);
      }
      if (stop || !GetNextLeafPage(page, restart, position)) return true;
    }
  });
  OrderRecords(records, used);
  return true;
}

bool TDataCursor::FindEqualKeyRecords(uint16_t fieldNum, size_t count,
                                      const std::function<bool(size_t, const TExpToken*&)>& value,
                                      std::vector<int32_t>& records) {
  records.clear();
  CheckOpen();
  const TFieldDefinition* f = FTable->GetPhysicalFieldDefinition(fieldNum);
  if (f == nullptr) return false;
  TFilterBuild build(*this, FFilterBuildDepth, FIndexPos, [this](uint8_t p) { SelectFilterIndexPos(p); });
  TEqualKeyProbe probe;
  if (!SelectEqualKeyIndex(probe, fieldNum)) return false;
  // Each value's key range, in index order: ranges of unequal values do not overlap, so ordering
  // them by their low keys orders them by their high keys too, and equal values meet.
  const size_t keySize = FKeySize;
  std::vector<uint8_t> bounds;
  bounds.reserve(count * 2 * keySize);
  size_t ranges = 0;
  for (size_t i = 0; i < count; ++i) {
    const TExpToken* constant = nullptr;
    if (!value(i, constant)) continue;
    bounds.resize((ranges + 1) * 2 * keySize);
    uint8_t* low = bounds.data() + ranges * 2 * keySize;
    if (MakeEqualKeyRange(probe, *f, constant, low, low + keySize)) ++ranges;
  }
  bounds.resize(ranges * 2 * keySize);
  std::vector<uint32_t> order(ranges);
  for (size_t i = 0; i < ranges; ++i) order[i] = static_cast<uint32_t>(i);
  auto lowOf = [&](uint32_t i) { return bounds.data() + static_cast<size_t>(i) * 2 * keySize; };
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return CompareKeys(lowOf(a), lowOf(b), FKeySize) < 0; });
  order.erase(std::unique(order.begin(), order.end(),
                          [&](uint32_t a, uint32_t b) { return CompareKeys(lowOf(a), lowOf(b), FKeySize) == 0; }),
              order.end());
  if (order.empty()) return true;
  const int32_t used = FTable->GetPhysicalRecordsUsed();
  RunRestartable([&](bool& restart) {
    records.clear();
    TPage* page = nullptr;
    TPageRelease release(*this, page);
    size_t next = 0;
    const uint8_t* low = lowOf(order[0]);
    const uint8_t* high = low + keySize;
    int position = 1;
    if (!DescendToFirstNotBelow(low, page, position, restart)) return false;
    for (;;) {
      // The entries of this leaf from Position on, merged with the ranges from Next on.
      const int n = page->GetNumberOfKeys();
      while (position <= n) {
        const uint8_t* key = page->GetKey(position);
        while (CompareKeys(key, high, FKeySize) > 0) {
          if (++next == order.size()) return true;
          low = lowOf(order[next]);
          high = low + keySize;
        }
        if (CompareKeys(key, low, FKeySize) >= 0) {
          const int32_t record = page->GetRecordNumber(position);
          if (record < 1 || record > used) RaiseIndexCorrupt();
          records.push_back(record);
          ++position;
          continue;
        }
        // Below the range: its first entry lies further on in this leaf, or beyond it.
        if (CompareKeys(page->GetKey(n), low, FKeySize) < 0) break;
        SearchPageRangeBegin(page, low, position);
      }
      if (!GetNextLeafPage(page, restart, position)) return !restart;
      // A range beyond the next leaf is reached from the root instead of through every leaf
      // between.
      if (CompareKeys(page->GetKey(page->GetNumberOfKeys()), low, FKeySize) < 0) {
        PutPage(page);
        if (!DescendToFirstNotBelow(low, page, position, restart)) return false;
      }
    }
  });
  OrderRecords(records, used);
  return true;
}

bool TDataCursor::FirstRecordsOfKeyPrefixes(int prefix, std::vector<int32_t>& records) {
  records.clear();
  CheckOpen();
  if (FIndexPos == kPhysicalOrderPos || prefix <= 0 || prefix >= FKeySize) return false;
  const int32_t used = FTable->GetPhysicalRecordsUsed();
  std::vector<uint8_t> lowest(static_cast<size_t>(FKeySize) + 1, 0), high(static_cast<size_t>(FKeySize) + 1, 0);
  SetLowestKey(lowest.data());
  RunRestartable([&](bool& restart) {
    records.clear();
    TPage* page = nullptr;
    TPageRelease release(*this, page);
    int position = 1;
    if (!DescendToFirstNotBelow(lowest.data(), page, position, restart)) return false;
    for (;;) {
      // Position holds the first entry of a value.
      const int32_t record = page->GetRecordNumber(position);
      if (record < 1 || record > used) RaiseIndexCorrupt();
      records.push_back(record);
      std::memcpy(high.data(), page->GetKey(position), static_cast<size_t>(FKeySize));
      FillKeyMaximum(high.data(), prefix);
      // The value's last entry. A value that ends on this leaf or the next is found by walking; one
      // that runs on further is passed over from the root, a page per level instead of a leaf per
      // few hundred entries.
      bool pastNext = false;
      for (int hop = 0; CompareKeys(page->GetKey(page->GetNumberOfKeys()), high.data(), FKeySize) <= 0; ++hop) {
        if (hop == 1) {
          pastNext = true;
          break;
        }
        if (!GetNextLeafPage(page, restart, position)) return !restart;
      }
      if (pastNext) {
        PutPage(page);
        // High is the greatest key of the value: the first entry not below it ends the value, or
        // follows it when it is that very key.
        if (!DescendToFirstNotBelow(high.data(), page, position, restart)) return !restart;
        if (CompareKeys(page->GetKey(position), high.data(), FKeySize) <= 0 && position++ == page->GetNumberOfKeys() &&
            !GetNextLeafPage(page, restart, position))
          return !restart;
        continue;
      }
      int last = 1;
      SearchPageRangeEnd(page, high.data(), last);
      if (CompareKeys(page->GetKey(last), high.data(), FKeySize) > 0) last = 0;
      position = last + 1;
    }
  });
  return true;
}

int32_t TDataCursor::GetRecordSlotsPerTransfer() const {
  if (FTable == nullptr || GetIsRemote()) return 1;
  // Slots copied out of memory cost the same read together or apart: a span would only copy the
  // slots between as well.
  const TBufferedFile* file = FDataTable->GetDataFile();
  if (file == nullptr || (file->GetBaseFile() != nullptr && file->GetBaseFile()->GetReadsCopyMemory())) return 1;
  return TBufferedFile::PassWindowBlocks(static_cast<int32_t>(FTable->GetPhysicalRecordSize()));
}

void TDataCursor::ReadRecordSlot(int32_t recordNumber, uint8_t* buffer, bool locked, int32_t through) {
  CheckOpen();
  if (!locked) ReadLockTable();
  struct TUnlock {
    TDataCursor* C;
    bool Locked;
    ~TUnlock() {
      if (!Locked) C->ReadUnlockTable();
    }
  } unlock{this, locked};
  // Probed slots lie apart and are seldom read again: one the cache does not hold is copied
  // straight from the file instead of into a buffer of its own (the probes of a statement read
  // thousands of slots once each, and a table opened for the statement would allocate one for
  // every slot).
  TBufferedFile* file = GetIsRemote() ? nullptr : FDataTable->GetDataFile();
  if (file != nullptr &&
      file->CopyBlock(this, recordNumber, buffer, FTable->GetPhysicalRecordSize(),
                      std::max(1, through - recordNumber + 1)) == TBufferedFile::pcCopied)
    return;
  TRecord* cached = nullptr;
  int attempt = 0;
  // Reading ahead would fetch records nobody asked for.
  while (!GetRecord(recordNumber, false, false, cached, dirForward))
    if (++attempt == kReadAttempts) RaiseCursorError(TRELSA_FILECORRUPT, GetProperTableName());
  std::memcpy(buffer, cached->Data(), std::min<size_t>(FTable->GetPhysicalRecordSize(), cached->Size()));
  PutRecord(cached);
}

void TDataCursor::PrefetchRecordSlot(int32_t recordNumber) {
  if (FDataTable == nullptr || GetIsRemote()) return;
  if (TBufferedFile* file = FDataTable->GetDataFile()) file->PrefetchBlock(recordNumber);
}

// ---- Index work for the filter code ----

bool TDataCursor::ChangeToIndexForFields(uint16_t fieldNum, bool isCaseInsensitive, bool anyIndex) {
  const TFieldDefinition* field = FTable->GetPhysicalFieldDefinition(fieldNum);
  if (field == nullptr) return false;
  const int count = std::min(GetIndexCount(), kMaxSecondaryIndexes);
  int best = -1;
  uint16_t bestSize = 0;
  for (int p = 0; p <= count; ++p) {
    const TIndexDefinition* d = FTable->GetIndexDefinition(static_cast<uint8_t>(p));
    if (d == nullptr || d->KeyFieldCount == 0 || d->KeyFields[0] != fieldNum) continue;
    if (d->KeyCaseInsensitive != isCaseInsensitive && field->DataType == ftString && !anyIndex) continue;
    if (best < 0 || d->KeySize < bestSize) {
      best = p;
      bestSize = d->KeySize;
    }
  }
  if (best < 0) return false;
  SelectFilterIndexPos(static_cast<uint8_t>(best));
  return true;
}

void TDataCursor::MakeValueKey(uint16_t fieldNum, const TExpToken* value, uint8_t* key) {
  const TFieldDefinition* f = FTable->GetPhysicalFieldDefinition(fieldNum);
  if (f == nullptr) RaiseCursorError(TRELSA_OUTOFRANGE, GetProperTableName());
  // The constant in the field's own layout, cut to the field and zero-padded. A probe per outer
  // row of a join makes one key each: a small field's bytes stay on the stack.
  const size_t size = static_cast<size_t>(f->DataSize) + 1;
  std::array<uint8_t, 64> small;
  std::vector<uint8_t> large;
  uint8_t* bytes = small.data();
  if (size > small.size()) {
    large.resize(size);
    bytes = large.data();
  }
  std::memset(bytes, 0, size);
  if (value != nullptr && value->Value() != nullptr)
    std::memcpy(bytes, value->Value(),
                std::min<size_t>(f->DataSize, static_cast<size_t>(std::max(value->ValueBufferSize(), 0))));
  if (f->DataType == ftString) bytes[f->DataSize] = 0;
  key[0] = 1;
  FieldValueToKey(*f, bytes, key, FKeyCaseInsensitive, FLocaleID);
}

int32_t TDataCursor::GetOptimizationCount(TExpOperator op, const TExpToken* fieldToken,
                                          const TExpToken* constantToken, int partialLength) {
  if (GetIsPhysicalNavigation() || FIndexPos == kTextIndexPos) return 0;
  const TFieldDefinition* f = FTable->GetPhysicalFieldDefinition(fieldToken->GetFieldNumber());
  if (f == nullptr) return 0;
  const bool string = f->DataType == ftString;
  const bool isNull = constantToken == nullptr || constantToken->GetIsNull();
  if (isNull && (((op == eoGT || op == eoLT) && !string) || (op == eoLT && string))) return 0;
  std::vector<uint8_t> low(kKeyBufferSize, 0), high(kKeyBufferSize, 0);
  if (!isNull) MakeValueKey(f->FieldNum, constantToken, low.data());
  const int keySize = GetFieldKeySize(*f);
  auto count = [&](TKeyRangeOperator o, bool keepNulls, int partial) {
    std::vector<uint8_t> l = low, h = low;
    BuildKeyRange(o, f->DataType, keepNulls, isNull, h.data(), l.data(), partial, keySize);
    return static_cast<int64_t>(CountKeysInRange(l.data(), h.data()));
  };
  int64_t result;
  if (op == eoNE && !isNull && partialLength > 0)
    result = FTable->GetPhysicalRecordsUsed() - count(koEQ, false, partialLength);
  else if (op == eoNE && !isNull)
    result = count(koLT, true, 0) + count(koGT, true, 0);
  else
    result = count(static_cast<TKeyRangeOperator>(op), false, partialLength);
  return static_cast<int32_t>(std::clamp<int64_t>(result, 0, INT32_MAX));
}

void TDataCursor::UpdateRangeBitmap(TDataBitmap& rangeBitmap) {
  rangeBitmap.SetBitCount(std::max(FTable->GetPhysicalRecordsUsed(), 0));
  if (!FRangeInEffect || GetIsPhysicalNavigation()) {
    rangeBitmap.SetBits();
    return;
  }
  SetKeyRangeBits(FBeginBuffer.data(), FEndBuffer.data(), rangeBitmap);
}

void TDataCursor::BuildTextSearchBitmap(TDataBitmap& bitmap, uint16_t fieldNumber, const std::string& searchText,
                                        const std::string& fieldName) {
  bitmap.ClearBits();
  const std::vector<std::string> words = BuildTextWordList(fieldName, searchText, true);
  TLocaleStringList stop;
  stop.SetLocaleID(FTable->GetLocaleID());
  for (const std::string& w : FTextParams.StopWords) stop.Add(w);
  TDataBitmap found;
  bool first = true;
  std::array<uint8_t, kKeyBufferSize> low{}, high{};
  for (const std::string& word : words) {
    const bool prefix = !word.empty() && word.back() == '*';
    const std::string text = prefix ? word.substr(0, word.size() - 1) : word;
    int index = 0;
    if (!prefix && stop.Find(word, index)) continue;
    low.fill(0);
    BuildTextKey(fieldNumber, text, 0, low.data());
    high = low;
    // Whole words keep every word byte; a prefix keeps its own characters.
    const int fill = prefix ? static_cast<int>(std::min<size_t>(text.size(), kTextWordChars - 1)) + 1
                            : kTextWordChars + 1;
    FillKeyMinimum(low.data(), fill);
    FillKeyMaximum(high.data(), fill);
    found.SetBitCount(bitmap.GetBitCount());
    SetKeyRangeBits(low.data(), high.data(), found);
    if (first)
      bitmap.Assign(found);
    else
      bitmap.AndBits(found);
    first = false;
  }
}

}  // namespace trelsa
