// A database server for the components' end-to-end tests that also serves a server procedure, as
// an application hosting the server would: "Echo" answers the parameters it was given. Run as
// `components_echo_server --config FILE` with the settings file of the server program; it prints
// the same ready line and stops on SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <string>

#include "engine/core/tables/session.h"
#include "engine/foundation/dataserver.h"
#include "engine/foundation/engine.h"
#include "engine/server/dataserver.h"
#include "engine/server/programsettings.h"

namespace {

using namespace trelsa;

bool EchoProcedure(void*, IEngineSession*, TServerProcedureArgs& Args) {
  if (Args.ProcedureName == "Echo") *Args.Results = *Args.Params;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--config") {
    std::cerr << "usage: components_echo_server --config FILE" << std::endl;
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    const TServerProgramSettings settings = ReadServerProgramSettings(argv[2]);
    TEngineInstanceScope scope;
    TDataEngine& engine = scope.Engine();
    engine.SetIsServer(true);
    RegisterDataSessionFactory(engine);
    RegisterDataServer(engine, settings.Options);
    engine.SetServerProcedureCallback(nullptr, EchoProcedure);
    engine.Initialize(engine.GetLockFileName(), settings.Server);
    auto* server = dynamic_cast<TDataServer*>(engine.GetServer());
    if (server == nullptr) throw std::runtime_error("no server");
    server->StartAdminServer();
    server->StartMainServer();
    std::cout << "TRELSA database server " << server->GetServerName() << " ready: main port "
              << server->GetMainPort() << ", administration port " << server->GetAdminPort() << std::endl;
    int signalNumber = 0;
    while (sigwait(&stop, &signalNumber) != 0) {
    }
    server->Shutdown();
    engine.Reset();
  } catch (const std::exception& e) {
    std::cerr << "components_echo_server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
