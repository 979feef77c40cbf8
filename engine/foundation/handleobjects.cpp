// Handle tables: lowest free handle first, growth of the object array, per-handle locks.
#include "engine/foundation/handleobjects.h"

#include <string>

#include "engine/foundation/flagscope.h"
#include "platform/rtl/sysutils.h"

namespace trelsa {

// Negative sizes become 0. The object array grows in steps of a sixteenth of the capacity; a
// capacity of 100 gives steps of 6. There is one lock cell per handle plus cell 0, which no handle
// uses, because handles run from 1 to the capacity and index the cells directly.
THandleObjects::THandleObjects(int32_t MaximumSize, bool ObjectsAreLockable)
    : FLockableObjects(ObjectsAreLockable) {
  if (MaximumSize < 0) MaximumSize = 0;
  FHandles.SetBitCount(MaximumSize);
  FObjectExpandCount = MaximumSize / 16;
  // Other threads spin on these cells while the owner adds objects: they never move.
  if (FLockableObjects) FObjectLocks = std::make_unique<TSpinCell[]>(static_cast<size_t>(MaximumSize) + 1);
}

THandleObjects::~THandleObjects() { FreeObjects(); }

// Slots past the last used handle are added only when needed, and new ones start null. With a step
// of 6, storing handle 7 raises FNumObjects to 8 and grows the array to 12 slots.
void THandleObjects::StoreInSlot(int32_t Handle, THandleObject* Value) {
  if (Handle >= FNumObjects) {
    FNumObjects = Handle + 1;
    if (static_cast<size_t>(FNumObjects) > FObjects.size())
      FObjects.resize(static_cast<size_t>(RoundUpToMultiple(FNumObjects, FObjectExpandCount)), nullptr);
  }
  FObjects[static_cast<size_t>(Handle)] = Value;
}

// Handles are searched from 0, so freed low handles are reused first.
void THandleObjects::AddObject(THandleObject* Value, bool AcquireLock) {
  int32_t handle = 0;
  if (!FHandles.NextBitClear(handle))
    throw rtl::Exception("Handle objects container capacity (" + std::to_string(GetCapacity()) + ") exceeded");
  FHandles.SetBit(handle);
  // An older object still sitting in the slot of a free handle is deleted, unless it is Value
  // itself.
  if (handle < FNumObjects) {
    THandleObject* stale = FObjects[static_cast<size_t>(handle)];
    if (stale != nullptr && stale != Value) delete stale;
  }
  StoreInSlot(handle, Value);
  Value->FHandle = handle;
  // The lock is tried once with no wait. When that fails, Value keeps its handle and stays stored.
  if (AcquireLock && FLockableObjects && !LockObject(Value, 1, 0))
    throw rtl::Exception("Cannot lock new handle object (" + std::to_string(handle) + ")");
}

// A handle out of range is ignored. Any object already in that slot is overwritten without being
// deleted.
void THandleObjects::SetObject(THandleObject* Value) {
  if (!InRange(Value->FHandle)) return;
  FHandles.SetBit(Value->FHandle);
  StoreInSlot(Value->FHandle, Value);
}

void THandleObjects::ClearObject(THandleObject* Value) {
  int32_t handle = Value->FHandle;
  if (!InRange(handle)) return;
  FHandles.ClearBit(handle);
  // FNumObjects is never lowered, so later stores do not shrink the array.
  if (handle < FNumObjects) FObjects[static_cast<size_t>(handle)] = nullptr;
}

bool THandleObjects::RemoveObject(THandleObject* Value, bool ReleaseLock) {
  int32_t handle = Value->FHandle;
  // A handle of 0 means the object is in no table, so nothing is touched.
  if (handle == 0) return false;
  bool used = ObjectExists(handle);
  if (used) {
    ClearObject(Value);
    if (ReleaseLock && FLockableObjects && !FFreeing) UnlockObject(Value);
  }
  Value->FHandle = 0;
  return used;
}

bool THandleObjects::ObjectExists(int32_t Handle) const { return InRange(Handle) && FHandles.BitSet(Handle); }

THandleObject* THandleObjects::FindObject(int32_t Handle) const {
  // A handle marked used but beyond the stored slots yields null.
  if (!ObjectExists(Handle) || Handle >= FNumObjects) return nullptr;
  return FObjects[static_cast<size_t>(Handle)];
}

bool THandleObjects::NextObject(int32_t& Handle, THandleObject*& HandleObject) const {
  HandleObject = nullptr;
  if (!FHandles.NextBitSet(Handle)) return false;
  HandleObject = FindObject(Handle);
  return true;
}

// Every handle is freed, but no object is deleted.
void THandleObjects::ClearObjects() {
  int32_t handle = 0;
  while (FHandles.NextBitSet(handle)) {
    FHandles.ClearBit(handle);
    if (handle < FNumObjects) FObjects[static_cast<size_t>(handle)] = nullptr;
  }
}

void THandleObjects::FreeObjects() {
  // The flag stays raised until the loop ends, also when a destructor raises. While it is up,
  // RemoveObject from a destructor releases no lock.
  TFlagScope freeing(FFreeing);
  int32_t handle = 0;
  while (FHandles.NextBitSet(handle)) {
    THandleObject* object = FindObject(handle);
    FHandles.ClearBit(handle);
    FObjects[static_cast<size_t>(handle)] = nullptr;
    // The object's destructor may still call RemoveObject on this table: its handle is free now.
    delete object;
  }
}

bool THandleObjects::LockObject(const THandleObject* Value, uint32_t WaitCount, uint32_t WaitTime) {
  if (!FLockableObjects || !InRange(Value->FHandle)) return false;
  // The cell at index Handle is the one allocated for that handle in the constructor.
  return SpinBeginWrite(FObjectLocks[static_cast<size_t>(Value->FHandle)], WaitCount, WaitTime);
}

bool THandleObjects::UnlockObject(const THandleObject* Value) {
  if (!FLockableObjects || !InRange(Value->FHandle)) return false;
  return SpinEndWrite(FObjectLocks[static_cast<size_t>(Value->FHandle)]);
}

}  // namespace trelsa
