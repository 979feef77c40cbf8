// The settings file of the database server program: "key = value" lines naming the server
// object's settings (the twelve of its creation), the frame cap, the first-frame deadline, the cap
// on administration connections and the log file.
#pragma once

#include <string>

#include "engine/foundation/engine.h"
#include "engine/server/dataserver.h"
#include "platform/rtl/sysutils.h"

namespace trelsa {

// A settings file that cannot be used; the message names the line and what is wrong with it.
class EServerSettingsError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

struct TServerProgramSettings {
  // The engine component's defaults: "DBSRVR", main port 12005, administration port 12006, the
  // default passwords, the store "dbsrvr.scf".
  TServerSettings Server;
  TDataServerOptions Options;
  // Empty: the log goes to stderr.
  std::string LogFile;

  TServerProgramSettings();
};

// Reads settings from text. Lines are "key = value" (keys in any letter case, blanks around both
// trimmed); empty lines and lines starting with '#' or ';' are skipped. Relative file names (the
// store and the log file) are taken relative to BaseDirectory when it is not empty. An unknown
// key, a line without '=', a value of the wrong kind or out of range raises EServerSettingsError.
TServerProgramSettings ParseServerProgramSettings(const std::string& Text, const std::string& BaseDirectory);
// The same for a file, relative names taken from the file's folder; a file that cannot be read
// raises EServerSettingsError too.
TServerProgramSettings ReadServerProgramSettings(const std::string& FileName);
// The keys with a line of help each, for the program's --help.
std::string ServerProgramSettingsHelp();

}  // namespace trelsa
