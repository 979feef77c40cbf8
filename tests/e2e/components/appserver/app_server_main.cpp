// A database server hosted by an application written with the components: the engine component
// runs as a server and its OnServerProcedure event serves the procedures, as such an application
// would. Run as `components_app_server --config FILE` with the settings file of the server
// program; it prints the same ready line and stops on SIGTERM or SIGINT.
//
// Procedures: "Total" answers Total = A + B and the caller's user name as Who, after reporting
// "adding" at 50 per cent (a caller that asks to abort gets Aborted instead); "Refuse" fails with
// a message.
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <string>

#include "engine/components/customfunctions.h"
#include "engine/components/engineinstance.h"
#include "engine/components/session.h"
#include "engine/server/dataserver.h"
#include "engine/server/programsettings.h"

namespace {

using namespace trelsa;
using namespace trelsa::components;

void ServeProcedure(TTRELSAEngineInstance*, TTRELSASession* Session, const std::string& Name) {
  TTRELSAParams& params = Session->GetRemoteParams();
  if (Name == "Refuse") db::DatabaseError("Refused by the application");
  if (Name != "Total") return;
  const int32_t a = params.ParamByName("A")->GetAsInteger();
  const int32_t b = params.ParamByName("B")->GetAsInteger();
  bool abort = false;
  Session->SendProcedureProgress("adding", 50, abort);
  params.Clear();
  if (abort) {
    params.CreateParam(db::ftBoolean, "Aborted")->SetAsBoolean(true);
    return;
  }
  params.CreateParam(db::ftInteger, "Total")->SetAsInteger(a + b);
  params.CreateParam(db::ftString, "Who")->SetAsString(Session->GetCurrentServerUser());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--config") {
    std::cerr << "usage: components_app_server --config FILE" << std::endl;
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int code = 0;
  initialize();
  try {
    const TServerProgramSettings settings = ReadServerProgramSettings(argv[2]);
    TTRELSAEngineInstance& engine = *GetEngineInstance();
    engine.SetEngineType(etServer);
    engine.SetServerSettings(settings.Server);
    RegisterDataServer(engine.GetHandle(), settings.Options);
    engine.GetEngineFunctions().OnServerProcedure = ServeProcedure;
    engine.SetActive(true);
    auto* server = dynamic_cast<TDataServer*>(engine.GetHandle().GetServer());
    if (server == nullptr) throw std::runtime_error("no server");
    std::cout << "TRELSA database server " << server->GetServerName() << " ready: main port "
              << server->GetMainPort() << ", administration port " << server->GetAdminPort() << std::endl;
    int signalNumber = 0;
    while (sigwait(&stop, &signalNumber) != 0) {
    }
    engine.SetActive(false);
  } catch (const std::exception& e) {
    std::cerr << "components_app_server: " << e.what() << std::endl;
    code = 1;
  }
  finalize();
  return code;
}
