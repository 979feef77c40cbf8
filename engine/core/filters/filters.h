// Filters of a cursor (TFilter): a compiled expression tree or an application callback, with the
// bitmap of the record slots that pass it, built from index key ranges where the tree allows and
// record by record elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/expr/evaluator.h"
#include "engine/core/expr/exprtoken.h"
#include "engine/foundation/databitmap.h"
#include "engine/foundation/handleobjects.h"

namespace trelsa {

// True means the record passes.
using pFilterFunction = bool (*)(void* ClientData, int32_t RecordSize, void* RecordBuffer,
                                 int32_t RecordNum);

// Key buffers handed to the cursor's key range routines (the largest stored key and then some).
constexpr size_t FilterKeyBufferSize = 4110;

// The full-text index's position among a table's indexes.
constexpr uint8_t TextIndexPosition = 31;

// What a filter asks of its cursor; TDataCursor implements it over its indexes and records.
class IFilterCursor {
 public:
  virtual ~IFilterCursor() = default;
  virtual bool IsRemote() const = 0;
  virtual uint32_t GetLocaleID() const = 0;
  virtual int32_t GetPhysicalRecordsUsed() = 0;
  virtual uint8_t GetIndexPos() const = 0;
  virtual void SelectIndexPos(uint8_t IndexPos) = 0;
  // Makes the best index whose first key field is FieldNum current; False when there is none.
  virtual bool ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex) = 0;
  virtual uint8_t GetFieldDataType(uint16_t FieldNum) = 0;
  virtual int GetFieldKeySize(uint16_t FieldNum) = 0;
  // The key image of a value for the current index into Key: flag byte 1, then the field's key
  // bytes (upper-cased when the index ignores case).
  virtual void MakeValueKey(uint16_t FieldNum, const TExpToken* Value, uint8_t* Key) = 0;
  // Turns the value keys in HighKey and LowKey into the key range of a comparison. KeepNulls
  // keeps the NULL keys in a range below a value.
  virtual void BuildComparisonKeys(TExpOperator Operator, uint8_t FieldType, bool KeepNulls,
                                   bool IsNull, uint8_t* HighKey, uint8_t* LowKey,
                                   int PartialLength, int FieldKeySize) = 0;
  // Bitmap becomes exactly the records whose key lies in the range.
  virtual void SetKeyRangeBits(const uint8_t* LowKey, const uint8_t* HighKey, TDataBitmap& Bitmap) = 0;
  // Bitmap becomes the records whose field holds every word of the search text (the full-text
  // index is current).
  virtual void BuildTextSearchBitmap(TDataBitmap& Bitmap, uint16_t FieldNumber,
                                     const std::string& SearchText, const std::string& FieldName) = 0;
  // Record by record: with eoAND over the set bits, otherwise over every record after setting
  // all bits; deleted and failing records lose their bits.
  virtual void EvaluateBitmapRecords(TDataBitmap& Bitmap, TExpToken* Token, pFilterFunction Callback,
                                     void* ClientData, TExpOperator UpperOperator) = 0;
  virtual void ClearDeletedRecordBits(TDataBitmap& Bitmap) = 0;
  // Whether the record in RecordBuffer passes the callback or the tree.
  virtual bool VerifyRecordFilter(void* RecordBuffer, int32_t RecordNumber, pFilterFunction Callback,
                                  void* ClientData, TExpToken* Token) = 0;
  virtual TOptimizeLevel GetExpressionOptimizeLevel(TExpToken* Token, bool CalculateCosts) = 0;
  virtual bool RewriteExpression(TExpToken* Token, bool UseCosts) = 0;
};

class TFilter : public THandleObject {
 public:
  // A callback filter when CallbackFilterFunction is given, else an expression filter over
  // NextToken (owned when FreeTokens).
  TFilter(IFilterCursor* Owner, const std::string* Expression, TExpToken* NextToken, bool FreeTokens,
          bool UseExisting, bool CalculateCosts, void* ClientFilterData,
          pFilterFunction CallbackFilterFunction);
  ~TFilter() override;

  void Activate() { FIsActive = true; }
  void Deactivate() { FIsActive = false; }
  // Rebuilds the bitmap; with eoAND it already holds the candidate records.
  void Update(TExpOperator UpperOperator);
  bool VerifyRecord(int32_t RecordToVerify, void* RecordBuffer);
  void UpdateRecord(int32_t RecordToUpdate, void* RecordBuffer);
  void DeleteRecord(int32_t RecordDeleted);
  void ResetFilterExpression(void* RecordBuffer, void* ClientData,
                             pEvaluateFieldCallback FieldCallback, uint32_t LocaleID);

  const std::string& GetFilterExpr() const { return FFilterExpr; }
  TExpToken* GetFilterTokens() const { return FFilterTokens; }
  TDataBitmap& GetFilterBitmap() { return FFilterBitmap; }
  bool GetIsActive() const { return FIsActive; }
  bool GetIsCallbackFilter() const { return FIsCallbackFilter; }
  void* GetClientData() const { return FClientData; }
  pFilterFunction GetCallbackFunction() const { return FCallbackFunction; }
  TOptimizeLevel GetOptimizeLevel() const { return FOptimizeLevel; }
  bool GetUseExistingBitmaps() const { return FUseExistingBitmaps; }
  int32_t GetRemoteID() const { return FRemoteID; }
  void SetRemoteID(int32_t v) { FRemoteID = v; }
  void SetOptimizeLevel(TOptimizeLevel v) { FOptimizeLevel = v; }
  bool GetRewritten() const { return FRewritten; }

  void BuildFilterBitmap(TDataBitmap& Bitmap, TExpToken* Token, TExpOperator UpperOperator);

 private:
  void BuildComparisonBitmap(TDataBitmap& Bitmap, TExpOperator Operator, int PartialLength,
                             const TExpToken* Constant, const TExpToken* FieldToken);
  void BuildBetweenBitmap(TDataBitmap& Bitmap, TExpOperator Operator, const TExpToken* High,
                          const TExpToken* Low, const TExpToken* FieldToken);
  void EvaluateFilterRecords(TDataBitmap& Bitmap, TExpToken* Token, TExpOperator UpperOperator);
  void ClearDeletedBits(TDataBitmap& Bitmap);
  bool BuildTextSearchComparison(TDataBitmap& Bitmap, TExpToken* Token);
  void ScanRange(TDataBitmap& Bitmap, TExpOperator Operator, uint16_t FieldNum, uint8_t FieldType,
                 bool KeepNulls, bool IsNull, const uint8_t* ValueKey, int PartialLength);

  IFilterCursor* FOwner;
  std::string FFilterExpr;
  TExpToken* FFilterTokens = nullptr;
  bool FFreeFilterTokens = false;
  void* FClientData = nullptr;
  pFilterFunction FCallbackFunction = nullptr;
  TDataBitmap FFilterBitmap;
  bool FIsActive = false;
  bool FIsCallbackFilter = false;
  TOptimizeLevel FOptimizeLevel = olNone;
  bool FUseExistingBitmaps = false;
  int32_t FRemoteID = 0;
  bool FRewritten = false;
};

// Walks a tree and gives every etCONST node that came from an outer row (it has a
// ParamExpToken) the value of that subtree for the outer row in RecordBuffer.
void RefoldParamConstants(TExpToken* Token, void* RecordBuffer, uint32_t LocaleID,
                          pEvaluateFieldCallback FieldCallback, void* ClientData);

}  // namespace trelsa
