// The server callbacks every remote job shares, served on the object that runs the job.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/remote/remoterequest.h"

namespace trelsa {

// Serves types 2, 4, 5 and 6 (progress, stepped progress, log, data lost) through the job's Do*
// methods; false for any other type.
template <class TJob>
bool ServeJobCallback(TJob& job, TRemoteRequest& request, uint16_t callbackType) {
  TRemoteCallbackHandlers handlers;
  handlers.Progress = [&job](uint16_t percentDone) { job.DoProgress(percentDone); };
  handlers.SteppedProgress = [&job](const std::string& step, uint16_t percentDone) {
    job.DoSteppedProgress(step, percentDone);
  };
  handlers.Log = [&job](const std::string& line) { job.DoLog(line); };
  handlers.DataLost = [&job](uint8_t cause, const std::string& context, bool& cont, bool& stopAsking) {
    job.DoDataLost(cause, context, cont, stopAsking);
  };
  return handlers.ServeRemoteCallback(request, callbackType);
}

}  // namespace trelsa
