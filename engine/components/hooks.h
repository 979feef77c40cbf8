// The engine's hooks turned into engine-component events, and the component wrappers of core
// sessions and directories that those events receive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/hooks.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {
class TDataSession;
class TDataDirectory;
class TDataCursor;
}  // namespace trelsa

namespace trelsa::components {

class TTRELSAEngineInstance;
class TTRELSASession;
class TTRELSADatabase;
class TTRELSARecord;

// The wrapper of a core session (created on first use, kept and freed by the core session).
TTRELSASession* GetSessionWrapper(TDataSession& CoreSession);
// The wrapper of a core directory, bound to its session's wrapper.
TTRELSADatabase* GetDatabaseWrapper(TDataSession& CoreSession, TDataDirectory& Directory);

// The record wrapper of a cursor (created on first use, freed with the cursor).
TTRELSARecord* GetRecordWrapper(TDataCursor& Cursor);

// Registers the instance's handlers with its engine, in the engine's hook order.
void RegisterEngineHooks(TTRELSAEngineInstance& Instance);

}  // namespace trelsa::components
