// The engine callbacks through which a request running on the server reaches its client: each
// sends a callback frame over the connection given as client data and, for the types that wait,
// reads the client's answer. Without a connection (client data null, or a connection that
// breaks) each takes its default: no password, a record that fails the filter, an abort, data
// loss refused, a cached-update error raised.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace trelsa {

bool RemotePassword(void* ClientData);
bool RemoteFilter(void* ClientData, int32_t RecordSize, void* RecordBuffer, int32_t RecordNum);
void RemoteProgress(void* ClientData, uint16_t PercentDone);
void RemoteAbortProgress(void* ClientData, uint16_t PercentDone, bool& Abort);
void RemoteSteppedProgress(void* ClientData, const std::string& Step, uint16_t PercentDone);
void RemoteLog(void* ClientData, const std::string& LogMessage);
void RemoteDataLost(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                    bool& StopAsking);
void RemoteProcedureProgress(void* ClientData, const std::string& Status, uint16_t PercentDone, bool& Abort);
void RemoteCacheError(void* ClientData, int32_t RecordNumber, uint16_t RecordSize, uint8_t* RecordBuffer,
                      uint8_t* OldRecordBuffer, const std::exception& E, uint8_t OperationType, bool Retrying,
                      uint8_t& Response);

}  // namespace trelsa
