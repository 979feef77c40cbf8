// Deleting and renaming tables through their database, and the sorted lists and callers the
// whole-table jobs share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/tables/datadirectory.h"

namespace trelsa {

// Causes of lost data that the data-lost callback is told of.
enum TDataLossCause : uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,
  dlValidityCheckFail = 2,
  dlFieldDeletion = 3,
  dlFieldConversion = 4
};

using pProgressCallback = void (*)(void* ClientData, uint16_t PercentDone);
using pDataLostCallback = void (*)(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                   bool& StopAsking);

// The four callbacks through which a cursor's whole-table jobs report: stepped progress, log
// lines, plain progress and data-loss questions. A callback that is not set is not called.
class TMaintenanceCallbacks {
 public:
  void SetSteppedProgressCallback(void* clientData, pSteppedProgressCallback callback) {
    FSteppedProgress = {clientData, callback};
  }
  void SetLogCallback(void* clientData, pLogCallback callback) { FLog = {clientData, callback}; }
  void SetProgressCallback(void* clientData, pProgressCallback callback) { FProgress = {clientData, callback}; }
  void SetDataLostCallback(void* clientData, pDataLostCallback callback) { FDataLost = {clientData, callback}; }

  void DoSteppedProgress(const std::string& step, uint16_t percentDone) const {
    if (FSteppedProgress.Callback != nullptr) FSteppedProgress.Callback(FSteppedProgress.ClientData, step, percentDone);
  }
  void DoLog(const std::string& logMessage) const {
    if (FLog.Callback != nullptr) FLog.Callback(FLog.ClientData, logMessage);
  }
  void DoProgress(uint16_t percentDone) const {
    if (FProgress.Callback != nullptr) FProgress.Callback(FProgress.ClientData, percentDone);
  }
  // Without a callback Continue and StopAsking keep what the caller preset.
  void DoDataLost(uint8_t cause, const std::string& contextInfo, bool& cont, bool& stopAsking) const {
    if (FDataLost.Callback != nullptr) FDataLost.Callback(FDataLost.ClientData, cause, contextInfo, cont, stopAsking);
  }
  // Gives every callback that is set new client data (the cursor adds its callback filters').
  void CheckCallbacks(void* newClientData) {
    if (FSteppedProgress.Callback != nullptr) FSteppedProgress.ClientData = newClientData;
    if (FLog.Callback != nullptr) FLog.ClientData = newClientData;
    if (FProgress.Callback != nullptr) FProgress.ClientData = newClientData;
    if (FDataLost.Callback != nullptr) FDataLost.ClientData = newClientData;
  }

 private:
  template <typename TCallback>
  struct TPair {
    void* ClientData = nullptr;
    TCallback Callback = nullptr;
  };
  TPair<pSteppedProgressCallback> FSteppedProgress;
  TPair<pLogCallback> FLog;
  TPair<pProgressCallback> FProgress;
  TPair<pDataLostCallback> FDataLost;
};

// Binary search of an ascending list (the record IDs and BLOB block offsets the repair and check
// jobs have seen): true with the entry's position when found, else false with
// the position where the value would be inserted (0 for an empty list).
bool FindSortedValue(const std::vector<int32_t>& list, int32_t value, int& index);

}  // namespace trelsa
