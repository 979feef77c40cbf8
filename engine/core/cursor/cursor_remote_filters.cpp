// The remote forms of the cursor's filters: the filter is compiled and listed here and built on
// the server, which keeps its bitmap; the client keeps the server's handle and its optimisation
// level and follows activation with the cursor information of each reply.
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/exprpack.h"
#include "engine/core/filters/filterlist.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/core/tables/session.h"

namespace trelsa {

namespace {

constexpr int64_t kNoExtraByteVersion = 41100;
constexpr int64_t kExecutionTimeVersion = 40600;

}  // namespace

int32_t TDataCursor::RemoteAddFilter(int32_t handle, bool freeTokens, bool useExisting, bool calculateCosts) {
  TFilter* filter = Filters().FindFilter(handle);
  try {
    const bool callback = filter->GetIsCallbackFilter();
    TRemoteRequest request(*GetDataSession(), callback ? REQUEST_ADDCALLBACKFILTER : REQUEST_ADDEXPRFILTER);
    request.PackInt32(FRemoteID);
    if (!callback) {
      std::vector<uint8_t> packed;
      const int32_t size = PackExpTokensForPeer(filter->GetFilterTokens(),
                                                static_cast<int32_t>(request.GetServerVersion()), packed);
      request.PackInt32(size);
      request.Pack(packed.data(), packed.size());
      request.PackBool(freeTokens);
    }
    request.PackBool(useExisting);
    if (request.GetServerVersion() < kNoExtraByteVersion) request.PackUInt8(0);
    request.PackBool(calculateCosts);
    ExecuteRemote(request);
    TUnpackBuffer& reply = request.Reply();
    filter->SetRemoteID(reply.UnpackInt32());
    if (!callback) {
      const uint8_t level = reply.UnpackUInt8();
      if (level > olFull) reply.RaiseBad();
      filter->SetOptimizeLevel(static_cast<TOptimizeLevel>(level));
    }
  } catch (...) {
    Filters().DropFilter(handle);
    throw;
  }
  return handle;
}

void TDataCursor::RemoteFilterRequest(uint16_t requestCode, int32_t filterHandle) {
  const int32_t remoteHandle = filterHandle == 0 ? 0 : Filters().FindFilter(filterHandle)->GetRemoteID();
  TRemoteRequest request(*GetDataSession(), requestCode);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  request.PackInt32(remoteHandle);
  ExecuteRemote(request);
  TUnpackBuffer& reply = request.Reply();
  if (requestCode == REQUEST_ACTIVATEFILTER && request.GetServerVersion() >= kExecutionTimeVersion)
    FFilterExecutionTime = reply.UnpackDouble();
  // The local list follows only once the server has done it.
  if (requestCode == REQUEST_DROPFILTER) {
    Filters().DropFilter(filterHandle);
  } else {
    for (TFilter* f : Filters().GetFilters()) {
      if (filterHandle != 0 && f->GetHandle() != filterHandle) continue;
      if (requestCode == REQUEST_ACTIVATEFILTER)
        f->Activate();
      else
        f->Deactivate();
    }
  }
  UpdateFiltersInEffect();
  UnpackCursorInfo(reply);
}

}  // namespace trelsa
