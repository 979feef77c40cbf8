// Handlers of the engine's hooks: each turns the engine's arguments into those of one event of the
// engine component, raises it and hands its answers back. Every handler answers True.
#include "engine/components/hooks.h"

#include <memory>

#include "engine/components/database.h"
#include "engine/components/engineinstance.h"
#include "engine/components/record.h"
#include "engine/components/session.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"

namespace trelsa::components {

namespace {

// The slot's holder of a wrapper: the core object frees it, and with it the wrapper.
template <typename TWrapper>
class TWrapperHolder : public ICallbackObject {
 public:
  // Takes over the raw pointer; the destructor deletes it, so the holder stored in a core object's
  // slot decides how long the wrapper lives.
  explicit TWrapperHolder(TWrapper* wrapper) : FWrapper(wrapper) {}
  ~TWrapperHolder() override { delete FWrapper; }
  TWrapper* Get() const { return FWrapper; }

 private:
  // Owned wrapper; Get() hands it out without giving up ownership.
  TWrapper* FWrapper;
};

// ClientData is the address registered by RegisterEngineHooks or the on-assignment setters, which
// is the instance itself, so this only casts it back.
TTRELSAEngineInstance& Inst(void* ClientData) { return *static_cast<TTRELSAEngineInstance*>(ClientData); }

// TriggerType 0 raises StartTransactionTrigger, 1 CommitTrigger and 2 RollbackTrigger; any other
// value does nothing and still answers true. The start event receives the table list only when it
// has entries, otherwise nullptr.
bool TransactionTriggerHandler(void* ClientData, uint8_t TriggerType, IEngineSession* DataSession,
                               TDataDirectory* DataDirectory, const rtl::TStringList& Tables) {
  TTRELSAEngineInstance& inst = Inst(ClientData);
  // With no transaction event assigned, it returns before any session or database wrapper is
  // created.
  if (!inst.StartTransactionTrigger && !inst.CommitTrigger && !inst.RollbackTrigger) return true;
  auto* core = static_cast<TDataSession*>(DataSession);
  try {
    TTRELSASession* session = GetSessionWrapper(*core);
    TTRELSADatabase* database = GetDatabaseWrapper(*core, *DataDirectory);
    switch (TriggerType) {
      case 0:
        if (inst.StartTransactionTrigger) {
          inst.StartTransactionTrigger(&inst, session, database, Tables.Count() > 0 ? &Tables : nullptr);
        }
        break;
      case 1:
        if (inst.CommitTrigger) inst.CommitTrigger(&inst, session, database);
        break;
      case 2:
        if (inst.RollbackTrigger) inst.RollbackTrigger(&inst, session, database);
        break;
      default:
        break;
    }
  } catch (const ETRELSAEngineError&) {
    // Engine errors pass through unchanged. Any other std::exception, from wrapper creation or an
    // event, is re-raised as engine error 11315, carrying the directory's proper name and the
    // exception's message.
    throw;
  } catch (const std::exception& e) {
    TErrorContext context;
    context.DatabaseName = DataDirectory->GetProperDataDirectoryName();
    context.Message = e.what();
    inst.GetHandle().RaiseError(11315, context);
  }
  return true;
}

// Field numbers run from 1 up to and including GetFieldCount; definitions that come back null are
// skipped.
bool HasBlobFields(const TDataCursor& Cursor) {
  for (uint16_t i = 1; i <= Cursor.GetFieldCount(); ++i) {
    const TFieldDefinition* f = Cursor.GetFieldDefinition(i);
    if (f != nullptr && f->DataType == ftBlob) return true;
  }
  return false;
}

// TriggerType indexes the six events in order: 0 and 1 are insert, 2 and 3 are update, 4 and 5 are
// delete. An even type is the before-event and an odd type is the after-event.
bool TriggerHandler(void* ClientData, uint8_t TriggerType, IEngineSession* DataSession, TDataDirectory* DataDirectory,
                    TDataCursor* DataCursor, int32_t RecordNumber, char* RecordBuffer, char* OldRecordBuffer) {
  TTRELSAEngineInstance& inst = Inst(ClientData);
  const TTRELSAEngineInstance::TTriggerEvent* events[6] = {
      &inst.BeforeInsertTrigger, &inst.AfterInsertTrigger, &inst.BeforeUpdateTrigger,
      &inst.AfterUpdateTrigger,  &inst.BeforeDeleteTrigger, &inst.AfterDeleteTrigger};
  bool any = false;
  for (const auto* e : events) any = any || static_cast<bool>(*e);
  // When no row event is assigned, or the type is above 5, it answers true without creating any
  // wrapper. The second check also keeps events[TriggerType] in range.
  if (!any || TriggerType > 5) return true;
  auto* core = static_cast<TDataSession*>(DataSession);
  auto* record = reinterpret_cast<uint8_t*>(RecordBuffer);
  auto* old = reinterpret_cast<uint8_t*>(OldRecordBuffer);
  try {
    TTRELSASession* session = GetSessionWrapper(*core);
    TTRELSADatabase* database = GetDatabaseWrapper(*core, *DataDirectory);
    TTRELSARecord* wrapper = GetRecordWrapper(*DataCursor);
    const std::string table = DataCursor->GetProperTableName();
    // For example, TriggerType 3 picks AfterUpdateTrigger and takes the odd branch below.
    const auto& event = *events[TriggerType];
    // BLOB copies are made only for update (2) or delete (4), when either the before-event or its
    // after partner is assigned and the table has a BLOB field. So type 4 with only
    // AfterDeleteTrigger set still copies.
    if (TriggerType % 2 == 0) {
      // The old record's BLOBs become copies, so that a trigger's changes can be cancelled.
      if (TriggerType != 0 && (event || *events[TriggerType + 1]) && HasBlobFields(*DataCursor)) {
        DataCursor->CreateBlobCopies(old, true);
      }
      if (event) {
        // An edit is opened only if none is open already, for example one kept by an error
        // handler's retry. The record is attached with both the new and the old buffer.
        if (!wrapper->IsRecordEditing()) {
          wrapper->AttachCursorRecord(DataCursor, RecordNumber, record, old, true);
          wrapper->BeginRecordEdit();
        }
        try {
          event(&inst, session, database, table, wrapper);
        } catch (...) {
          wrapper->EndRecordEdit();
          throw;
        }
        // The edit stays open: the next hook call on this cursor ends it.
      }
    } else {
      // The after-branch closes the edit the before-branch left open, even when no after-event is
      // assigned. It then attaches the record again without beginning an edit.
      if (wrapper->IsRecordEditing()) wrapper->EndRecordEdit();
      if (event) {
        wrapper->AttachCursorRecord(DataCursor, RecordNumber, record, old, true);
        event(&inst, session, database, table, wrapper);
      }
    }
  } catch (const ETRELSAEngineError&) {
    // Engine errors are rethrown as they are. An rtl::Exception becomes TRELSA_TRIGGERERROR with
    // the table name, and other exception types are not caught here.
    throw;
  } catch (const rtl::Exception& e) {
    TErrorContext context;
    context.TableName = DataCursor->GetProperTableName();
    context.Message = e.what();
    inst.GetHandle().RaiseError(TRELSA_TRIGGERERROR, context);
  }
  return true;
}

// ErrorType 0 picks OnInsertError, 1 OnUpdateError and 3 OnDeleteError; 2 and any other value pick
// no event, so the response stays daFail. There is no try block, so exceptions from wrapper
// creation or the event reach the engine unchanged.
bool ErrorHandler(void* ClientData, uint8_t ErrorType, IEngineSession* DataSession, TDataDirectory* DataDirectory,
                  TDataCursor* DataCursor, int32_t RecordNumber, char* RecordBuffer, const std::exception& E,
                  uint8_t& Response) {
  TTRELSAEngineInstance& inst = Inst(ClientData);
  // Response is set before the early return, so answering with no error event assigned still means
  // fail.
  Response = db::daFail;
  if (!inst.OnInsertError && !inst.OnUpdateError && !inst.OnDeleteError) return true;
  auto* core = static_cast<TDataSession*>(DataSession);
  auto* record = reinterpret_cast<uint8_t*>(RecordBuffer);
  TTRELSASession* session = GetSessionWrapper(*core);
  TTRELSADatabase* database = GetDatabaseWrapper(*core, *DataDirectory);
  TTRELSARecord* wrapper = GetRecordWrapper(*DataCursor);
  const TTRELSAEngineInstance::TErrorEvent* event = ErrorType == 0   ? &inst.OnInsertError
                                                    : ErrorType == 1 ? &inst.OnUpdateError
                                                    : ErrorType == 3 ? &inst.OnDeleteError
                                                                     : nullptr;
  db::TDataAction action = db::daFail;
  if (event != nullptr && *event) {
    // The record buffer is attached as both the new and the old record. An edit is opened only if
    // one is not already open.
    if (!wrapper->IsRecordEditing()) {
      wrapper->AttachCursorRecord(DataCursor, RecordNumber, record, record, true);
      wrapper->BeginRecordEdit();
    }
    (*event)(&inst, session, database, DataCursor->GetProperTableName(), wrapper, E, action);
  }
  // The event's action becomes the response, or daFail when no event ran. Any open edit, including
  // one left by a before-trigger, is closed unless the action is daRetry.
  Response = action;
  // On a retry the edit stays, so that the repeated write uses the corrected values.
  if (action != db::daRetry && wrapper->IsRecordEditing()) wrapper->EndRecordEdit();
  return true;
}

// Each server handler calls its event only when one is assigned. Reference arguments such as
// LogCount, LogRecord, UserData and Completed go straight through, so the event can set them; with
// no event they stay as the engine passed them.
bool ServerStartHandler(void* ClientData) {
  if (Inst(ClientData).OnServerStart) Inst(ClientData).OnServerStart(&Inst(ClientData));
  return true;
}
bool ServerStopHandler(void* ClientData) {
  if (Inst(ClientData).OnServerStop) Inst(ClientData).OnServerStop(&Inst(ClientData));
  return true;
}
bool ServerLogEventHandler(void* ClientData, const TDataLogRecord& LogRecord) {
  if (Inst(ClientData).OnServerLogEvent) Inst(ClientData).OnServerLogEvent(&Inst(ClientData), LogRecord);
  return true;
}
bool ServerLogCountHandler(void* ClientData, int32_t& LogCount) {
  if (Inst(ClientData).OnServerLogCount) Inst(ClientData).OnServerLogCount(&Inst(ClientData), LogCount);
  return true;
}
bool ServerLogRecordHandler(void* ClientData, int32_t Number, TDataLogRecord& LogRecord) {
  if (Inst(ClientData).OnServerLogRecord) Inst(ClientData).OnServerLogRecord(&Inst(ClientData), Number, LogRecord);
  return true;
}
bool ServerConnectHandler(void* ClientData, bool IsEncrypted, const std::string& ConnectAddress, void*& UserData) {
  if (Inst(ClientData).OnServerConnect) {
    Inst(ClientData).OnServerConnect(&Inst(ClientData), IsEncrypted, ConnectAddress, UserData);
  }
  return true;
}
bool ServerReconnectHandler(void* ClientData, bool IsEncrypted, const std::string& ConnectAddress, void* UserData) {
  if (Inst(ClientData).OnServerReconnect) {
    Inst(ClientData).OnServerReconnect(&Inst(ClientData), IsEncrypted, ConnectAddress, UserData);
  }
  return true;
}
bool ServerLoginHandler(void* ClientData, const std::string& UserName, void* UserData) {
  if (Inst(ClientData).OnServerLogin) Inst(ClientData).OnServerLogin(&Inst(ClientData), UserName, UserData);
  return true;
}
bool ServerLogoutHandler(void* ClientData, void*& UserData) {
  if (Inst(ClientData).OnServerLogout) Inst(ClientData).OnServerLogout(&Inst(ClientData), UserData);
  return true;
}
bool ServerDisconnectHandler(void* ClientData, void* UserData, const std::string& LastConnectAddress) {
  if (Inst(ClientData).OnServerDisconnect) {
    Inst(ClientData).OnServerDisconnect(&Inst(ClientData), UserData, LastConnectAddress);
  }
  return true;
}
bool ServerScheduledEventHandler(void* ClientData, const std::string& EventName, bool& Completed) {
  if (Inst(ClientData).OnServerScheduledEvent) {
    Inst(ClientData).OnServerScheduledEvent(&Inst(ClientData), EventName, Completed);
  }
  return true;
}

// These handlers read their events through getters. The on-assignment setters register them only
// while an event is assigned, and each call still checks that the event is set.
bool TextIndexFilterHandler(void* ClientData, const std::string& TableName, const std::string& FieldName,
                            std::string& TextToIndex) {
  const auto& ev = Inst(ClientData).GetOnTextIndexFilter();
  if (ev) ev(&Inst(ClientData), TableName, FieldName, TextToIndex);
  return true;
}
bool TextIndexTokenFilterHandler(void* ClientData, const std::string& TableName, const std::string& FieldName,
                                 const std::string& TextIndexToken, bool& Include) {
  const auto& ev = Inst(ClientData).GetOnTextIndexTokenFilter();
  if (ev) ev(&Inst(ClientData), TableName, FieldName, TextIndexToken, Include);
  return true;
}
bool CompressHandler(void* ClientData, const void* InBuffer, int32_t InBytes, uint8_t Level, TByteBuffer& OutBuffer) {
  const auto& ev = Inst(ClientData).GetOnCompress();
  if (ev) ev(&Inst(ClientData), InBuffer, InBytes, Level, OutBuffer);
  return true;
}
bool DecompressHandler(void* ClientData, const void* InBuffer, int32_t InBytes, TByteBuffer& OutBuffer) {
  const auto& ev = Inst(ClientData).GetOnDecompress();
  if (ev) ev(&Inst(ClientData), InBuffer, InBytes, OutBuffer);
  return true;
}
bool CryptoInitHandler(void* ClientData, const void* Key, int32_t KeyLen, TCryptoContext& OutData) {
  const auto& ev = Inst(ClientData).GetOnCryptoInit();
  if (ev) ev(&Inst(ClientData), Key, KeyLen, OutData);
  return true;
}
bool EncryptBlockHandler(void* ClientData, void* Data, void* BlockBuffer) {
  const auto& ev = Inst(ClientData).GetOnEncryptBlock();
  if (ev) ev(&Inst(ClientData), Data, BlockBuffer);
  return true;
}
bool DecryptBlockHandler(void* ClientData, void* Data, void* BlockBuffer) {
  const auto& ev = Inst(ClientData).GetOnDecryptBlock();
  if (ev) ev(&Inst(ClientData), Data, BlockBuffer);
  return true;
}
bool CryptoResetHandler(void* ClientData, void* Data) {
  const auto& ev = Inst(ClientData).GetOnCryptoReset();
  if (ev) ev(&Inst(ClientData), Data);
  return true;
}

}  // namespace

// Reuses the wrapper in the core session's slot, found by a dynamic_cast to the holder type. If
// the slot holds nothing, or an object of another type, a new wrapper and holder are made and set
// in the slot.
TTRELSASession* GetSessionWrapper(TDataSession& CoreSession) {
  if (auto* holder = dynamic_cast<TWrapperHolder<TTRELSASession>*>(CoreSession.GetCallbackSessionObject())) {
    // An application may have deactivated the wrapper; it wraps the same core session again.
    if (!holder->Get()->GetActive()) holder->Get()->AcquireHandle(&CoreSession);
    return holder->Get();
  }
  // The handle is acquired before the holder is stored. The raw pointer is taken before release(),
  // because release() passes ownership to the holder.
  auto wrapper = std::make_unique<TTRELSASession>(nullptr);
  wrapper->AcquireHandle(&CoreSession);
  TTRELSASession* raw = wrapper.get();
  CoreSession.SetCallbackSessionObject(std::make_unique<TWrapperHolder<TTRELSASession>>(wrapper.release()));
  return raw;
}

// Same pattern on the directory's slot: an existing wrapper that is not connected reacquires the
// directory. A new one is built with the session wrapper, which is created first if the session
// has none.
TTRELSADatabase* GetDatabaseWrapper(TDataSession& CoreSession, TDataDirectory& Directory) {
  if (auto* holder = dynamic_cast<TWrapperHolder<TTRELSADatabase>*>(Directory.GetCallbackDatabaseObject())) {
    if (!holder->Get()->GetConnected()) holder->Get()->AcquireHandle(&Directory);
    return holder->Get();
  }
  TTRELSASession* session = GetSessionWrapper(CoreSession);
  // Not owned by the session wrapper: the directory frees it, and it may outlive that wrapper.
  auto wrapper = std::make_unique<TTRELSADatabase>(session);
  session->RemoveComponent(wrapper.get());
  wrapper->AcquireHandle(&Directory);
  TTRELSADatabase* raw = wrapper.get();
  Directory.SetCallbackDatabaseObject(std::make_unique<TWrapperHolder<TTRELSADatabase>>(wrapper.release()));
  return raw;
}

// No reactivation step: a new record wrapper gets no handle here, and each hook call attaches the
// cursor record it needs through AttachCursorRecord.
TTRELSARecord* GetRecordWrapper(TDataCursor& Cursor) {
  if (auto* holder = dynamic_cast<TWrapperHolder<TTRELSARecord>*>(Cursor.GetCallbackRecordObject())) {
    return holder->Get();
  }
  auto wrapper = std::make_unique<TTRELSARecord>();
  TTRELSARecord* raw = wrapper.get();
  Cursor.SetCallbackRecordObject(std::make_unique<TWrapperHolder<TTRELSARecord>>(wrapper.release()));
  return raw;
}

// Registers fourteen hooks unconditionally, each with the instance's address as client data. Each
// handler checks its events at call time, unlike the text, compression and crypto hooks, which
// follow event assignment. The instance therefore has to outlive these registrations.
void RegisterEngineHooks(TTRELSAEngineInstance& Instance) {
  TDataEngine& e = Instance.GetHandle();
  void* self = &Instance;
  e.SetTriggerCallback(self, &TriggerHandler);
  e.SetErrorCallback(self, &ErrorHandler);
  e.SetTransactionTriggerCallback(self, &TransactionTriggerHandler);
  e.SetServerStartCallback(self, &ServerStartHandler);
  e.SetServerStopCallback(self, &ServerStopHandler);
  e.SetServerLogEventCallback(self, &ServerLogEventHandler);
  e.SetServerLogCountCallback(self, &ServerLogCountHandler);
  e.SetServerLogRecordCallback(self, &ServerLogRecordHandler);
  e.SetServerConnectCallback(self, &ServerConnectHandler);
  e.SetServerReconnectCallback(self, &ServerReconnectHandler);
  e.SetServerLoginCallback(self, &ServerLoginHandler);
  e.SetServerLogoutCallback(self, &ServerLogoutHandler);
  e.SetServerDisconnectCallback(self, &ServerDisconnectHandler);
  e.SetServerScheduledEventCallback(self, &ServerScheduledEventHandler);
}

// On-assignment events: an assigned handler sets the hook, a cleared one withdraws it.
#define TRELSA_ON_ASSIGN(Name, Type, Field, Setter, Handler)         \
  void TTRELSAEngineInstance::Set##Name(Type Value) {               \
    Field = std::move(Value);                                        \
    if (Field) {                                                     \
      FHandle->Setter(this, &Handler);                               \
    } else {                                                         \
      FHandle->Setter(nullptr, nullptr);                             \
    }                                                                \
  }
// Each setter moves the value into its field and then re-registers: the handler with this as
// client data when the field is set, or a null pair when it is empty. Every assignment calls the
// engine, even when the event's state does not change.
TRELSA_ON_ASSIGN(OnTextIndexFilter, TTextIndexFilterEvent, FOnTextIndexFilter, SetTextIndexFilterCallback,
                 TextIndexFilterHandler)
TRELSA_ON_ASSIGN(OnTextIndexTokenFilter, TTextIndexTokenFilterEvent, FOnTextIndexTokenFilter,
                 SetTextIndexTokenFilterCallback, TextIndexTokenFilterHandler)
TRELSA_ON_ASSIGN(OnCompress, TCompressEvent, FOnCompress, SetCompressCallback, CompressHandler)
TRELSA_ON_ASSIGN(OnDecompress, TDecompressEvent, FOnDecompress, SetDecompressCallback, DecompressHandler)
TRELSA_ON_ASSIGN(OnCryptoInit, TCryptoInitEvent, FOnCryptoInit, SetCryptoInitCallback, CryptoInitHandler)
TRELSA_ON_ASSIGN(OnEncryptBlock, TBlockEvent, FOnEncryptBlock, SetEncryptBlockCallback, EncryptBlockHandler)
TRELSA_ON_ASSIGN(OnDecryptBlock, TBlockEvent, FOnDecryptBlock, SetDecryptBlockCallback, DecryptBlockHandler)
TRELSA_ON_ASSIGN(OnCryptoReset, TCryptoResetEvent, FOnCryptoReset, SetCryptoResetCallback, CryptoResetHandler)
#undef TRELSA_ON_ASSIGN

}  // namespace trelsa::components
