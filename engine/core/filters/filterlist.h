// The filters of one cursor: adding (from text or a ready tree or a callback), handles, order,
// activation, the starting bitmap of each filter's build, and the combined bitmap and count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/expr/exprverifier.h"
#include "engine/core/filters/filters.h"

namespace trelsa {

constexpr int32_t MaxCursorFilters = 64;

// The cursor's side beyond what a single filter asks.
class IFilterListCursor : public IFilterCursor {
 public:
  virtual std::string GetTableName() const = 0;
  virtual std::string GetDatabaseName() const = 0;
  // Field resolution for filter texts (VerifyFilterField) and field values for compilation and
  // evaluation (GetFilterFieldValue), both with this client data.
  virtual void* GetFieldClientData() = 0;
  virtual pVerifyFieldCallback GetVerifyFieldCallback() = 0;
  virtual pEvaluateFieldCallback GetFilterFieldCallback() = 0;
  virtual bool GetRangeInEffect() = 0;
  // Fills the bitmap with the records whose key lies in the cursor's range.
  virtual void UpdateRangeBitmap(TDataBitmap& RangeBitmap) = 0;
};

class TCursorFilters {
 public:
  explicit TCursorFilters(IFilterListCursor* Cursor);
  ~TCursorFilters();
  TCursorFilters(const TCursorFilters&) = delete;
  TCursorFilters& operator=(const TCursorFilters&) = delete;

  // Raises 9482 past 64 filters and 10051 for a bad text or neither text, tree nor callback.
  int32_t AddFilter(void* ClientData, const std::string* FilterExpr, TExpToken* NextToken,
                    bool FreeTokens, pFilterFunction FilterCallBack, bool UseExisting,
                    bool CalculateCosts, bool CaseInsensitive, bool NoPartialMatch);
  // Raises 10050 for an unknown handle.
  TFilter* FindFilter(int32_t FilterHandle);
  // Handle 0 means all filters.
  void DropFilter(int32_t FilterHandle);
  void ActivateFilter(int32_t FilterHandle);
  void DeactivateFilter(int32_t FilterHandle);

  TOptimizeLevel GetFilterOptimizeLevel() const;
  bool AnyActive() const;
  const std::vector<TFilter*>& GetFilters() const { return FOrder; }
  // The AND of the range bitmap and every active filter's bitmap, and its count (at most the
  // table's record count).
  int32_t UpdateFilterRecordCount(int32_t TableRecordCount);
  TDataBitmap& GetFilterBitmap() { return FFilterBitmap; }
  TDataBitmap& GetRangeBitmap() { return FRangeBitmap; }
  void UpdateFilterBitmap(TFilter* Filter);
  void UpdateAllFilterBitmaps();

 private:
  TExpToken* CompileFilterText(const std::string& Text, bool CaseInsensitive, bool NoPartialMatch);
  void InsertFilter(TFilter* Filter);
  void RemoveFilter(TFilter* Filter);

  IFilterListCursor* FCursor;
  std::vector<std::unique_ptr<TFilter>> FOwned;
  std::vector<TFilter*> FOrder;
  std::unique_ptr<THandleObjects> FHandles;
  TDataBitmap FFilterBitmap;
  TDataBitmap FRangeBitmap;
};

// A filter's top comparison (through unary nodes) with the field on the right is mirrored so the
// field comes first; AND and OR are not descended into.
void PutFieldFirst(TExpToken* Tree);

}  // namespace trelsa
