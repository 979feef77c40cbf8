// Tables of engine objects addressed by number (lowest free handle first, fixed capacity, optional
// per-handle spin locks) and the reader/writer section over one spin-lock cell.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/databitmap.h"
#include "engine/foundation/oslayer.h"

namespace trelsa {

class THandleObjects;

// Base of every object kept in a handle table.
class THandleObject {
 public:
  THandleObject() = default;
  virtual ~THandleObject() = default;
  THandleObject(const THandleObject&) = delete;
  THandleObject& operator=(const THandleObject&) = delete;

  // 0 while the object is in no table.
  int32_t GetHandle() const { return FHandle; }

 private:
  friend class THandleObjects;
  int32_t FHandle = 0;
};

// The table has no lock of its own: its owner serialises AddObject, SetObject, ClearObject,
// RemoveObject and the iterations. LockObject and UnlockObject may run on any thread at any time:
// their cells are allocated for the whole capacity when the table is made and never move.
// Objects still stored when the table is freed (or FreeObjects runs) are deleted by it.
class THandleObjects {
 public:
  THandleObjects(int32_t MaximumSize, bool ObjectsAreLockable);
  virtual ~THandleObjects();
  THandleObjects(const THandleObjects&) = delete;
  THandleObjects& operator=(const THandleObjects&) = delete;

  int32_t GetCapacity() const { return FHandles.GetBitCount(); }
  bool GetLockable() const { return FLockableObjects; }

  // Gives Value the lowest free handle. Raises rtl::Exception "Handle objects container capacity
  // (N) exceeded" when full, and "Cannot lock new handle object (H)" when AcquireLock cannot lock.
  void AddObject(THandleObject* Value, bool AcquireLock);
  // Stores Value at its own handle (1 to capacity) and marks it used.
  void SetObject(THandleObject* Value);
  // Frees Value's handle and slot; the object is neither deleted nor told.
  void ClearObject(THandleObject* Value);
  // Whether Value's handle was in use; it is freed, its lock released when asked (not while the
  // table is freeing its objects), and Value's handle becomes 0 in every case.
  bool RemoveObject(THandleObject* Value, bool ReleaseLock);
  bool ObjectExists(int32_t Handle) const;
  THandleObject* FindObject(int32_t Handle) const;
  // Moves Handle to the next used handle (start from 0); false at the end with HandleObject null.
  bool NextObject(int32_t& Handle, THandleObject*& HandleObject) const;
  void ClearObjects();
  void FreeObjects();
  // Exclusive per-handle lock: WaitCount tries, WaitTime ms apart. False for a table that is not
  // lockable, a handle out of range or a lock held elsewhere.
  bool LockObject(const THandleObject* Value, uint32_t WaitCount, uint32_t WaitTime);
  bool UnlockObject(const THandleObject* Value);

 private:
  bool InRange(int32_t Handle) const { return Handle >= 1 && Handle <= GetCapacity(); }
  void StoreInSlot(int32_t Handle, THandleObject* Value);

  TDataBitmap FHandles;
  bool FLockableObjects = false;
  bool FFreeing = false;
  std::vector<THandleObject*> FObjects;            // index = handle; grows in steps, owner thread only
  std::unique_ptr<TSpinCell[]> FObjectLocks;       // index = handle; full capacity, fixed
  int32_t FNumObjects = 0;
  int32_t FObjectExpandCount = 0;
};

// Any number of readers or one writer, waiting without limit (WaitTime ms between tries while the
// other side holds it).
class TReadWriteSection {
 public:
  bool BeginRead(uint32_t WaitTime) { return SpinBeginRead(FValue, 0xFFFFFFFFu, WaitTime); }
  bool EndRead() { return SpinEndRead(FValue); }
  bool BeginWrite(uint32_t WaitTime) { return SpinBeginWrite(FValue, 0xFFFFFFFFu, WaitTime); }
  bool EndWrite() { return SpinEndWrite(FValue); }
  int32_t GetValue() const { return FValue.load(); }

 private:
  TSpinCell FValue{0};
};

}  // namespace trelsa
