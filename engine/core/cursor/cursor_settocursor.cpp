// Positioning a cursor on the record another cursor of the same table stands on, locally and
// through the server (request 220).
#include <array>
#include <cstring>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/core/remote/requestcodes.h"
#include "engine/core/tables/session.h"

namespace trelsa {

void TDataCursor::SetToDataCursor(TDataCursor& sourceDataCursor) {
  TDataCursor& source = sourceDataCursor;
  // The source's record is read through this cursor's field and key layout: a cursor of another
  // table, or one the server would not know by its handle, would be read out of bounds or answer
  // for a stranger's cursor.
  if (!FIsOpen || !source.FIsOpen || source.FRecordSize != FRecordSize || source.GetIsRemote() != GetIsRemote() ||
      (GetIsRemote() && source.GetDataSession() != GetDataSession()))
    RaiseError(TRELSA_RECNOTFOUND);
  if (GetIsRemote()) return RemoteSetToDataCursor(source);

  // The source's current record as it stands now; without one there is nothing to stand on.
  std::vector<uint8_t> record(FRecordSize);
  if (source.GetCurrentRecord(record.data(), false) != 0) RaiseError(TRELSA_RECNOTFOUND);

  BeginTableRead();
  struct TUnlock {
    TDataCursor* C;
    ~TUnlock() noexcept(false) {
      try {
        C->ReadUnlockTable();
      } catch (const std::exception&) {
        if (std::uncaught_exceptions() == 0) throw;
      }
    }
  } unlock{this};
  bool found = false;
  if (GetIsPhysicalNavigation()) {
    // Physical order has no key: the record's own number is its place.
    const int32_t number = GetRecordNo(record.data());
    if (number >= 1 && number <= GetPhysicalRecordsUsed()) {
      SetToPhysicalRecord(number);
      FBOF = FEOF = false;
      RefreshCurrentRecord(dirNone);
      VerifyCurrentRecord(dirNone);
      found = !FBOF && !FEOF && FCurRecordNumber == number;
    }
  } else {
    std::array<uint8_t, kKeyBufferSize> key{};
    GetKeyValues(record.data(), key.data());
    found = FindKeyInTree(key.data(), false, false);
    RefreshCurrentRecord(dirNone);
    VerifyCurrentRecord(dirNone);
    // The verify may have moved past a record outside the range or filters.
    found = found && !FBOF && !FEOF && CompareCurrentRecordToKey(key.data(), FKeySize);
  }
  if (!found) RaiseError(TRELSA_RECNOTFOUND);
}

void TDataCursor::RemoteSetToDataCursor(TDataCursor& source) {
  TRemoteRequest request(*GetDataSession(), REQUEST_SETTOCURSOR);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  request.PackInt32(source.FRemoteID);
  source.PackPosition(request);
  ExecuteRemote(request);
  UnpackCursorInfo(request.Reply());
}

}  // namespace trelsa
