// trelsa-server: the database server program. Runs the server object of a server engine from a
// settings file until SIGTERM or SIGINT, or changes the users, databases and rights of its store
// while it is not running.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/remote/frame.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/localecompare.h"
#include "engine/server/config.h"
#include "engine/server/dataserver.h"
#include "engine/server/programsettings.h"
#include "engine/server/serverlog.h"

namespace {

using namespace trelsa;

constexpr const char* Program = "trelsa-server";
constexpr const char* VersionText = "trelsa-server 4.35 (build 1)";

// Exit codes: 0 done, 1 the work failed, 2 the command line or the settings are wrong.
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Prints the program name and the text as one stderr line and returns Code, so callers can write
// return Fail(...).
int Fail(int Code, const std::string& Text) {
  std::cerr << Program << ": " << Text << std::endl;
  return Code;
}

void PrintHelp() {
  std::cout << "Usage: " << Program << " [--config FILE]                 run the database server\n"
            << "       " << Program << " [--config FILE] COMMAND ...     change the store while the server is stopped\n"
            << "       " << Program << " --help | --version\n"
            << "\n"
            << "The server runs until SIGTERM or SIGINT: it stops both listeners, ends every session (open\n"
            << "transactions roll back), writes its store and waits for scheduled-event runs, then exits 0.\n"
            << "Once both ports listen it prints one line naming them on standard output.\n"
            << "\n"
            << "Commands on the store:\n"
            << "  user list\n"
            << "  user add NAME PASSWORD [--admin] [--description TEXT] [--max-connections N]\n"
            << "  user password NAME PASSWORD\n"
            << "  user delete NAME\n"
            << "  database list\n"
            << "  database add NAME DIRECTORY [--description TEXT]   (a missing directory is created)\n"
            << "  database delete NAME\n"
            << "  rights list DATABASE\n"
            << "  rights set DATABASE PATTERN RIGHTS   RIGHTS: all, a number, or names joined by commas from\n"
            << "                                       read insert update delete create alter drop rename\n"
            << "                                       maintain backup restore; PATTERN may hold * and ?\n"
            << "  rights delete DATABASE PATTERN\n"
            << "\n"
            << "Settings file (--config): one \"key = value\" per line, '#' starts a comment; relative file\n"
            << "names are taken from the settings file's folder. Keys:\n"
            << ServerProgramSettingsHelp();
}

// ---- The log while the server starts ----

// The server log goes to stderr or the log file. While the server starts, lines meant for stderr
// are held back: a start that fails then says one thing, the reason, on one line.
struct TProgramLog {
  // Writes to the log file when one is open. Its record store also answers the Count and Record
  // callbacks.
  TServerLogHook Hook;
  // Guards Holding and Held between Event and Release.
  std::mutex Section;
  bool Holding = true;
  // Records kept back while Holding is set. If the start fails they are dropped unwritten, because
  // Release is then never called.
  std::vector<TDataLogRecord> Held;

  // Callback for each server log record. While the start is held and no log file is open, the
  // record is kept in Held; otherwise it goes to Hook. The lock covers only the check, so LogEvent
  // runs unlocked. It returns true in both cases.
  static bool Event(void* Data, const TDataLogRecord& Record) {
    auto* self = static_cast<TProgramLog*>(Data);
    {
      std::lock_guard<std::mutex> lock(self->Section);
      if (self->Holding && self->Hook.GetLogFileName().empty()) {
        self->Held.push_back(Record);
        return true;
      }
    }
    self->Hook.LogEvent(Record);
    return true;
  }
  // Count and Record answer queries straight from Hook, so records still in Held are not counted.
  static bool Count(void* Data, int32_t& Value) {
    Value = static_cast<TProgramLog*>(Data)->Hook.GetLogCount();
    return true;
  }
  static bool Record(void* Data, int32_t Number, TDataLogRecord& Value) {
    Value = static_cast<TProgramLog*>(Data)->Hook.GetLogRecord(Number);
    return true;
  }
  // Registers this object as the data pointer of all three callbacks, so it must stay alive until
  // Uninstall.
  void Install(TDataEngine& Engine) {
    Engine.SetServerLogEventCallback(this, Event);
    Engine.SetServerLogCountCallback(this, Count);
    Engine.SetServerLogRecordCallback(this, Record);
  }
  void Uninstall(TDataEngine& Engine) {
    Engine.SetServerLogEventCallback(nullptr, nullptr);
    Engine.SetServerLogCountCallback(nullptr, nullptr);
    Engine.SetServerLogRecordCallback(nullptr, nullptr);
  }
  // The start went well: what was held is written, and everything after it at once.
  void Release() {
    std::vector<TDataLogRecord> held;
    {
      std::lock_guard<std::mutex> lock(Section);
      Holding = false;
      // Swapping under the lock empties Held and switches to direct writing at once. The held
      // records are then written outside the lock.
      held.swap(Held);
    }
    for (const TDataLogRecord& r : held) Hook.LogEvent(r);
  }
};

// ---- Running the server ----

int RunServer(const TServerProgramSettings& Settings) {
  // Signals are taken by sigwait on this thread only: block them before any thread starts.
  sigset_t stop;
  // Threads created later inherit this mask, so SIGTERM and SIGINT stay pending until the sigwait
  // below takes them.
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // With SIGPIPE ignored, writing to a closed connection returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // Set before the engine and its server are created.
  SetMaxFrameSize(Settings.Options.MaxFrameSize);
  TEngineInstanceScope scope;
  TDataEngine& engine = scope.Engine();
  TProgramLog log;
  // A log file that cannot be opened stops the start before any callback is installed.
  if (!Settings.LogFile.empty()) {
    try {
      log.Hook.OpenLogFile(Settings.LogFile);
    } catch (const std::exception& e) {
      return Fail(ExitFailed, "cannot open the log file " + Settings.LogFile + ": " + e.what());
    }
  }
  log.Install(engine);
  // Declared after log, so it is destroyed first. On every return path the callbacks are cleared
  // before log goes away.
  struct TUninstall {
    TProgramLog& L;
    TDataEngine& E;
    ~TUninstall() { L.Uninstall(E); }
  } uninstall{log, engine};

  // The engine is marked as a server and given the session factory and the data server before
  // Initialize; the server object is looked up only afterwards.
  engine.SetIsServer(true);
  RegisterDataSessionFactory(engine);
  RegisterDataServer(engine, Settings.Options);
  try {
    // EConfigStoreError is caught before std::exception, so a store problem is reported with the
    // store's file name.
    engine.Initialize(engine.GetLockFileName(), Settings.Server);
  } catch (const EConfigStoreError& e) {
    return Fail(ExitFailed, "cannot use the store " + Settings.Server.ServerConfigFileName + ": " + e.what());
  } catch (const std::exception& e) {
    return Fail(ExitFailed, std::string("cannot create the server: ") + e.what());
  }
  // The engine's server must be a TDataServer for its listeners to be started below.
  auto* server = dynamic_cast<TDataServer*>(engine.GetServer());
  if (server == nullptr) return Fail(ExitFailed, "cannot create the server");

  // which names the listener being started. It switches to "main" only after the administration
  // port listens, so a failure is reported with the matching address and port. An empty address is
  // left out, giving "cannot listen on the main port N: ...".
  const char* which = "administration";
  try {
    server->StartAdminServer();
    which = "main";
    server->StartMainServer();
  } catch (const std::exception& e) {
    const bool main = std::strcmp(which, "main") == 0;
    const std::string address = main ? Settings.Server.ServerMainAddress : Settings.Server.ServerAdminAddress;
    const int32_t port = main ? Settings.Server.ServerMainPort : Settings.Server.ServerAdminPort;
    // Whatever was started is shut down and the engine reset before the failure is reported.
    server->Shutdown();
    engine.Reset();
    return Fail(ExitFailed, std::string("cannot listen on the ") + which + " port " +
                                (address.empty() ? "" : address + " ") + std::to_string(port) + ": " +
                                ExceptionMessage(e));
  }
  // Only now, with both ports listening, are the held log lines written. On every earlier failure
  // they stay held, and the single Fail line is all that stderr shows.
  log.Release();
  std::cout << "TRELSA database server " << server->GetServerName() << " ready: main port " << server->GetMainPort()
            << ", administration port " << server->GetAdminPort() << std::endl;

  int signalNumber = 0;
  // Retries until sigwait returns 0 with the signal in signalNumber. The log line says SIGINT only
  // for SIGINT and SIGTERM otherwise.
  while (sigwait(&stop, &signalNumber) != 0) {
  }
  server->LogEvent(lcInformation, leServerStop,
                   std::string("Shutting down on ") + (signalNumber == SIGINT ? "SIGINT" : "SIGTERM"), TLogClient());
  // Shutdown's result tells whether the store was written. A failed write becomes exit 1, after
  // the engine has been reset.
  const bool written = server->Shutdown();
  engine.Reset();
  if (!written) return Fail(ExitFailed, "the store " + Settings.Server.ServerConfigFileName + " could not be written");
  return 0;
}

// ---- Commands on the store ----

struct TArgs {
  // Words left after the leading options; Next indexes the next one to take.
  std::vector<std::string> Words;
  size_t Next = 0;
  bool More() const { return Next < Words.size(); }
  // Has no bounds check, so callers check More first.
  const std::string& Take() { return Words[Next++]; }
};

// Indexed by the same number RightBit takes, from 0 through drRestore. RightsText lists the names
// in this order.
const char* const RightNames[] = {"read",   "insert", "update",   "delete", "create", "alter",
                                  "drop",   "rename", "maintain", "backup", "restore"};

// "all", a number, or right names joined by commas; False for anything else.
bool ParseRights(const std::string& Text, int32_t& Rights) {
  // "all", in any letter case, gives every right.
  if (CompareTextNoCase(Text, "all") == 0) {
    Rights = AllDatabaseRights;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(Text.c_str(), &end, 10);
  // Numeric form: the whole text must be a number that strtol accepts without overflow, from 0 to
  // AllDatabaseRights. An empty text skips this branch.
  if (!Text.empty() && *end == '\0' && errno == 0) {
    if (n < 0 || n > AllDatabaseRights) return false;
    Rights = static_cast<int32_t>(n);
    return true;
  }
  // Comma list: each piece between commas must be a right name, in any case, and its bit is added.
  // Tracing "read,insert" gives "read" then "insert", and the loop ends once start passes the
  // size. An empty piece, as in "read," or "", fails. On false, Rights may hold some bits, which
  // the caller ignores.
  Rights = 0;
  size_t start = 0;
  while (start <= Text.size()) {
    const size_t comma = std::min(Text.find(',', start), Text.size());
    const std::string name = Text.substr(start, comma - start);
    bool known = false;
    for (int i = 0; i <= drRestore; ++i)
      if (CompareTextNoCase(name, RightNames[i]) == 0) {
        Rights |= RightBit(i);
        known = true;
      }
    if (!known) return false;
    start = comma + 1;
  }
  return true;
}

// Turns rights into display text, the reverse of ParseRights. Every right gives "all" and no right
// gives "none"; otherwise the names are joined by commas in RightNames order, so the read and
// delete bits give "read,delete".
std::string RightsText(int32_t Rights) {
  if (Rights == AllDatabaseRights) return "all";
  std::string text;
  for (int i = 0; i <= drRestore; ++i)
    if ((Rights & RightBit(i)) != 0) text += (text.empty() ? "" : ",") + std::string(RightNames[i]);
  return text.empty() ? "none" : text;
}

// Runs one store command. main calls it only when a word follows the options, so the first Take
// has a word.
int StoreCommand(const TServerProgramSettings& Settings, TArgs& Args) {
  const std::string group = Args.Take();
  if (group.rfind('-', 0) == 0) return Fail(ExitUsage, "unknown option " + group + "; see --help");
  if (group != "user" && group != "database" && group != "rights")
    return Fail(ExitUsage, "unknown command '" + group + "'; see " + std::string(Program) + " --help");
  if (!Args.More()) return Fail(ExitUsage, "'" + group + "' needs an action; see " + std::string(Program) + " --help");
  const std::string action = Args.Take();

  // The engine here only backs the configuration; no server is created.
  TEngineInstanceScope scope;
  TConfiguration config(scope.Engine());
  const std::string file = Settings.Server.ServerConfigFileName;
  config.SetFileName(file);
  // An empty store password in the settings falls back to DefaultConfigPassword.
  config.ApplyPassword(Settings.Server.ServerConfigPassword.empty() ? std::string(DefaultConfigPassword)
                                                                    : Settings.Server.ServerConfigPassword);
  // A running server holds the store: a change made here would be lost at its next write.
  std::string busy;
  if (!config.HoldStore(busy)) return Fail(ExitFailed, busy + "; stop it first");
  try {
    config.ReadFromFile();
  } catch (const EConfigStoreError& e) {
    return Fail(ExitFailed, "cannot use the store " + file + ": " + e.what());
  }

  // Positional words, then options of the form --name [value].
  std::vector<std::string> words;
  bool admin = false;
  std::string description;
  // Options may come anywhere after the action, between or after the positional words. The
  // connection limit defaults to 100.
  int64_t maxConnections = 100;
  while (Args.More()) {
    const std::string w = Args.Take();
    if (w == "--admin") {
      admin = true;
    } else if (w == "--description") {
      if (!Args.More()) return Fail(ExitUsage, "--description needs a text");
      description = Args.Take();
    } else if (w == "--max-connections") {
      if (!Args.More()) return Fail(ExitUsage, "--max-connections needs a number");
      const std::string n = Args.Take();
      char* end = nullptr;
      maxConnections = std::strtoll(n.c_str(), &end, 10);
      // The range is checked before the later cast to uint16_t, so 65535 is the largest value
      // stored.
      if (n.empty() || *end != '\0' || maxConnections < 0 || maxConnections > 65535)
        return Fail(ExitUsage, "--max-connections must be from 0 to 65535, not '" + n + "'");
    } else if (w.rfind("--", 0) == 0) {
      return Fail(ExitUsage, "unknown option " + w);
    } else {
      words.push_back(w);
    }
  }
  // Each action needs an exact word count. A mismatch falls through to the wrong-use message at
  // the end.
  auto need = [&](size_t n) { return words.size() == n; };
  // Writes the changed store. Only the changing actions call save; the list actions return 0
  // without writing.
  auto save = [&]() -> int {
    if (!config.WriteToFile()) return Fail(ExitFailed, "cannot write the store " + file);
    return 0;
  };
  rtl::TStringList list;

  if (group == "user") {
    if (action == "list" && need(0)) {
      config.GetUserList(list);
      for (int i = 0; i < list.Count(); ++i) {
        std::string password, text;
        bool isAdmin = false;
        uint16_t limit = 0;
        config.GetUser(list[i], password, text, isAdmin, limit);
        // Prints one tab-separated line per user: name, role, connection limit and description.
        std::cout << list[i] << (isAdmin ? "\tadministrator" : "\tuser") << "\t" << limit << "\t" << text << "\n";
      }
      return 0;
    }
    if (action == "add" && need(2)) {
      if (words[0].empty()) return Fail(ExitFailed, "a user needs a name");
      if (!config.AddUser(words[0], words[1], description, admin, static_cast<uint16_t>(maxConnections)))
        return Fail(ExitFailed, "the user '" + words[0] + "' already exists");
      return save();
    }
    if (action == "password" && need(2)) {
      if (!config.ModifyUserPassword(words[0], words[1]))
        return Fail(ExitFailed, "the user '" + words[0] + "' does not exist");
      return save();
    }
    if (action == "delete" && need(1)) {
      if (!config.DeleteUser(words[0])) return Fail(ExitFailed, "the user '" + words[0] + "' does not exist");
      return save();
    }
  } else if (group == "database") {
    if (action == "list" && need(0)) {
      config.GetAllDatabaseList(list);
      for (int i = 0; i < list.Count(); ++i) {
        std::string text, path;
        config.GetDatabase(list[i], text, path);
        std::cout << list[i] << "\t" << path << "\t" << text << "\n";
      }
      return 0;
    }
    if (action == "add" && need(2)) {
      const std::string& name = words[0];
      // Empty names and the names Memory and Remote_Query, in any case, are refused before the
      // store is asked.
      if (name.empty() || CompareTextNoCase(name, "Memory") == 0 || CompareTextNoCase(name, "Remote_Query") == 0)
        return Fail(ExitFailed, "'" + name + "' cannot name a database");
      // Set by AddDatabase when it cannot make the directory, which tells that failure apart from
      // a duplicate name.
      bool directoryError = false;
      if (!config.AddDatabase(name, description, words[1], directoryError))
        return Fail(ExitFailed, directoryError ? "the directory " + words[1] + " cannot be made"
                                               : "the database '" + name + "' already exists");
      return save();
    }
    if (action == "delete" && need(1)) {
      if (!config.DeleteDatabase(words[0]))
        return Fail(ExitFailed, "the database '" + words[0] + "' does not exist");
      return save();
    }
  } else if (group == "rights") {
    std::string text, path;
    // For every rights action, the database is checked first whenever a word is given. An unknown
    // database therefore fails before the word count is checked.
    if (!words.empty() && !config.GetDatabase(words[0], text, path))
      return Fail(ExitFailed, "the database '" + words[0] + "' does not exist");
    if (action == "list" && need(1)) {
      config.GetDatabaseUserList(words[0], list);
      for (int i = 0; i < list.Count(); ++i) {
        int32_t rights = 0;
        config.GetDatabaseUser(words[0], list[i], rights);
        std::cout << list[i] << "\t" << RightsText(rights) << "\n";
      }
      return 0;
    }
    if (action == "set" && need(3)) {
      int32_t rights = 0;
      if (!ParseRights(words[2], rights)) return Fail(ExitUsage, "unknown rights '" + words[2] + "'");
      if (words[1].empty()) return Fail(ExitFailed, "a pattern is needed");
      // An existing pattern is changed; only if that fails is the pattern added as a new one.
      if (!config.ModifyDatabaseUser(words[0], words[1], rights) &&
          !config.AddDatabaseUser(words[0], words[1], rights))
        return Fail(ExitFailed, "the rights of '" + words[1] + "' cannot be set");
      return save();
    }
    if (action == "delete" && need(2)) {
      if (!config.DeleteDatabaseUser(words[0], words[1]))
        return Fail(ExitFailed, "'" + words[1] + "' has no rights on '" + words[0] + "'");
      return save();
    }
  } else {
    return Fail(ExitUsage, "unknown command '" + group + "'; see " + std::string(Program) + " --help");
  }
  // Reached by a known group whose action or word count matches no branch, e.g. "user add NAME"
  // without a password.
  return Fail(ExitUsage, "wrong use of '" + group + " " + action + "'; see " + std::string(Program) + " --help");
}

}  // namespace

// Options are recognized only before the first command word. After it, every argument, options
// included, goes to StoreCommand.
int main(int argc, char** argv) {
  TArgs args;
  std::string configFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (args.Words.empty() && (a == "--help" || a == "-h")) {
      PrintHelp();
      return 0;
    }
    if (args.Words.empty() && a == "--version") {
      std::cout << VersionText << std::endl;
      return 0;
    }
    if (args.Words.empty() && a == "--config") {
      // --config takes the next argument as its file and skips past it.
      if (i + 1 >= argc) return Fail(ExitUsage, "--config needs a file name");
      configFile = argv[++i];
      continue;
    }
    if (args.Words.empty() && a.rfind('-', 0) == 0) return Fail(ExitUsage, "unknown option " + a + "; see --help");
    args.Words.push_back(a);
  }
  TServerProgramSettings settings;
  try {
    // Without --config, the settings are parsed from empty text and an empty file name. A settings
    // error exits with 2.
    settings = configFile.empty() ? ParseServerProgramSettings(std::string(), std::string())
                                  : ReadServerProgramSettings(configFile);
  } catch (const EServerSettingsError& e) {
    return Fail(ExitUsage, std::string("bad settings: ") + e.what());
  }
  try {
    // Any exception escaping a command or the server exits with 1 and its message.
    if (args.More()) return StoreCommand(settings, args);
    return RunServer(settings);
  } catch (const std::exception& e) {
    return Fail(ExitFailed, e.what());
  }
}
