// The remote forms of a session's passwords: the server keeps them for the session's tables.
#include "engine/core/remote/remoterequest.h"
#include "engine/core/tables/session.h"
#include "engine/core/tables/sessionpasswords.h"

namespace trelsa {

void RemoteAddPassword(TDataSession& session, const std::string& value) {
  // An empty password goes too: whether it means anything is the server's to decide.
  TRemoteRequest request(session, REQUEST_ADDPASSWORD);
  request.PackString(value);
  request.Execute();
}

void RemoteDeletePassword(TDataSession& session, const std::string& value) {
  TRemoteRequest request(session, REQUEST_DELPASSWORD);
  request.PackString(value);
  request.Execute();
}

void RemoteDeleteAllPasswords(TDataSession& session) {
  TRemoteRequest request(session, REQUEST_DELALLPASSWORDS);
  request.Execute();
}

}  // namespace trelsa
