// Reading the database server program's settings file.
#include "engine/server/programsettings.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

// Blanks, tabs, CR and LF go from both ends, so a line "  a b\r" from a CRLF file gives "a b"; an
// empty or all-blank string gives an empty one.
std::string Trim(const std::string& S) {
  const size_t first = S.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const size_t last = S.find_last_not_of(" \t\r\n");
  return S.substr(first, last - first + 1);
}

// A whole decimal number within the range, or a refusal naming the key.
int64_t Number(const std::string& Key, const std::string& Value, int64_t Min, int64_t Max) {
  // strtoll sets errno only on failure, so a leftover ERANGE from an earlier call would otherwise
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(Value.c_str(), &end, 10);
  // Refused: empty text, trailing characters ("12x"), a value beyond long long, or one outside
  // Min..Max. A sign is accepted, so "+5" passes. For example "70000" for ServerMainPort throws
  // "ServerMainPort must be a whole number from 0 to 65535, not '70000'".
  if (Value.empty() || end == nullptr || *end != '\0' || errno == ERANGE || n < Min || n > Max)
    throw EServerSettingsError(Key + " must be a whole number from " + std::to_string(Min) + " to " +
                               std::to_string(Max) + ", not '" + Value + "'");
  return n;
}

// Letter case is ignored: "YES" gives true and "Off" gives false. Any other word, such as "2",
// throws with the key named.
bool Flag(const std::string& Key, const std::string& Value) {
  for (const char* yes : {"true", "yes", "on", "1"})
    if (CompareTextNoCase(Value, yes) == 0) return true;
  for (const char* no : {"false", "no", "off", "0"})
    if (CompareTextNoCase(Value, no) == 0) return false;
  throw EServerSettingsError(Key + " must be true or false, not '" + Value + "'");
}

// A text value; surrounding double quotes keep blanks at its ends.
std::string Text(const std::string& Value) {
  // Only a pair of quotes around the whole value is removed, so "\" a \"" keeps its blanks, while
  // a lone quote (size 1) and quotes inside stay as they are. Values are trimmed before this, so
  // quoting is the only way to keep blanks at the ends.
  if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"') return Value.substr(1, Value.size() - 2);
  return Value;
}

std::string Resolve(const std::string& Name, const std::string& BaseDirectory) {
  // Empty names stay empty, so an empty LogFile still means stderr. Absolute names, and any name
  // when no base is given, are also returned unchanged. Otherwise "logs/s.log" with base "/etc/db"
  // becomes "/etc/db/logs/s.log".
  if (Name.empty() || BaseDirectory.empty() || std::filesystem::path(Name).is_absolute()) return Name;
  return (std::filesystem::path(BaseDirectory) / Name).string();
}

// One settings key: Name is matched ignoring case, Help is printed by ServerProgramSettingsHelp,
// and Apply parses the value into the settings. Apply receives the key so its errors can name it.
struct TKey {
  const char* Name;
  const char* Help;
  std::function<void(TServerProgramSettings&, const std::string& Key, const std::string& Value)> Apply;
};

const std::vector<TKey>& Keys() {
  // A function-local static, built on the first call only; its order is the order of the help
  // text.
  static const std::vector<TKey> keys = {
      {"ServerName", "the server's name (default DBSRVR)",
       [](TServerProgramSettings& s, const std::string&, const std::string& v) { s.Server.ServerName = Text(v); }},
      {"ServerDescription", "the server's description",
       [](TServerProgramSettings& s, const std::string&, const std::string& v) {
         s.Server.ServerDescription = Text(v);
       }},
      {"ServerMainAddress", "address of the main port (empty: every local address)",
       [](TServerProgramSettings& s, const std::string&, const std::string& v) {
         s.Server.ServerMainAddress = Text(v);
       }},
      {"ServerMainPort", "the main port (default 12005; 0 picks a free one)",
       [](TServerProgramSettings& s, const std::string& k, const std::string& v) {
         // The value is range-checked before the narrowing cast, so the cast cannot overflow.
         s.Server.ServerMainPort = static_cast<int32_t>(Number(k, v, 0, 65535));
       }},
      {"ServerMainThreadCacheSize", "connection threads of the main port kept waiting for the next client (default 10)",
       [](TServerProgramSettings& s, const std::string& k, const std::string& v) {
         s.Server.ServerMainThreadCacheSize = static_cast<int32_t>(Number(k, v, 0, INT32_MAX));
       }},
      {"ServerAdminAddress", "address of the administration port (empty: every local address)",
       [](TServerProgramSettings& s, const std::string&, const std::string& v) {
         s.Server.ServerAdminAddress = Text(v);
       }},
      {"ServerAdminPort", "the administration port (default 12006; 0 picks a free one)",
       [](TServerProgramSettings& s, const std::string& k, const std::string& v) {
         s.Server.ServerAdminPort = static_cast<int32_t>(Number(k, v, 0, 65535));
       }},
      {"ServerAdminThreadCacheSize", "connection threads of the administration port kept waiting (default 1)",
       [](TServerProgramSettings& s, const std::string& k, const std::string& v) {
         s.Server.ServerAdminThreadCacheSize = static_cast<int32_t>(Number(k, v, 0, INT32_MAX));
       }},
      {"ServerEncryptedOnly", "true: the main port accepts encrypted connections only",
       [](TServerProgramSettings& s, const std::string& k, const std::string& v) {
         s.Server.ServerEncryptedOnly = Flag(k, v);
       }},
      {"ServerEncryptionPassword", "the key of every connection; clients must know it to log in",
       [](TServerProgramSettings& s, const std::string&, const std::string& v) {
         s.Server.ServerEncryptionPassword = Text(v);
       }},
      {"ServerConfigFileName", "the store of users, databases, rights and events (default dbsrvr.scf)",
       [](TServerProgramSettings& s, const std::string&, const std::string& v) {
         s.Server.ServerConfigFileName = Text(v);
       }},
      {"ServerConfigPassword", "the key of the store",
       [](TServerProgramSettings& s, const std::string&, const std::string& v) {
         s.Server.ServerConfigPassword = Text(v);
       }},
      {"MaxFrameSize", "largest message in bytes, both ways (default 1073741824)",
       [](TServerProgramSettings& s, const std::string& k, const std::string& v) {
         // Bounded below by FrameMinSize and kept as a 64-bit value, so it is not narrowed.
         s.Options.MaxFrameSize = Number(k, v, FrameMinSize, INT32_MAX);
       }},
      {"FirstFrameDeadline", "milliseconds a new connection has for its first message (default 10000; 0: none)",
       [](TServerProgramSettings& s, const std::string& k, const std::string& v) {
         // The deadline is capped at one hour (3600000 ms).
         s.Options.FirstFrameDeadline = static_cast<uint32_t>(Number(k, v, 0, 3600000));
       }},
      {"MaxAdminConnections", "administration connections that have spoken, at most (default 32; 0: no limit)",
       [](TServerProgramSettings& s, const std::string& k, const std::string& v) {
         s.Options.MaxAdminConnections = static_cast<size_t>(Number(k, v, 0, 100000));
       }},
      {"MaxSilentAdminConnections",
       "administration connections without a first message yet, at most; the oldest makes room (default 8)",
       [](TServerProgramSettings& s, const std::string& k, const std::string& v) {
         // Unlike MaxAdminConnections, the silent caps start at 1, so 0 cannot be given here.
         s.Options.MaxSilentAdminConnections = static_cast<size_t>(Number(k, v, 1, 100000));
       }},
      {"MaxSilentMainConnections",
       "main-port connections without a first message yet, at most; the oldest makes room (default 256)",
       [](TServerProgramSettings& s, const std::string& k, const std::string& v) {
         s.Options.MaxSilentMainConnections = static_cast<size_t>(Number(k, v, 1, 100000));
       }},
      {"LogFile", "the server log, appended (default: standard error)",
       [](TServerProgramSettings& s, const std::string&, const std::string& v) { s.LogFile = Text(v); }},
  };
  return keys;
}

}  // namespace

// Only the Server fields are set here; Options and LogFile keep the defaults of their own types.
TServerProgramSettings::TServerProgramSettings() {
  Server.ServerName = "DBSRVR";
  Server.ServerDescription = "TRELSA Database Server";
  Server.ServerMainPort = 12005;
  Server.ServerMainThreadCacheSize = 10;
  Server.ServerAdminPort = 12006;
  Server.ServerAdminThreadCacheSize = 1;
  Server.ServerEncryptionPassword = DefaultConfigPassword;
  Server.ServerConfigFileName = "dbsrvr.scf";
  Server.ServerConfigPassword = DefaultConfigPassword;
}

TServerProgramSettings ParseServerProgramSettings(const std::string& Text, const std::string& BaseDirectory) {
  // Parsing starts from the defaults, so any key not given keeps its default value.
  TServerProgramSettings settings;
  std::istringstream in(Text);
  std::string line;
  int number = 0;
  // The line each key was given on: a second one is a mistake, not a quiet override.
  std::vector<std::pair<const TKey*, int>> given;
  while (std::getline(in, line)) {
    // Every line is counted, including skipped ones, so the numbers in messages match the file.
    ++number;
    const std::string trimmed = Trim(line);
    // Only whole lines are comments: in "x = 1 # c" the value is "1 # c".
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    // The split is at the first '=', so values may hold '=': "a = b=c" gives the value "b=c".
    const size_t equals = trimmed.find('=');
    if (equals == std::string::npos) throw EServerSettingsError(where + "expected key = value");
    const std::string key = Trim(trimmed.substr(0, equals));
    const std::string value = Trim(trimmed.substr(equals + 1));
    const TKey* found = nullptr;
    for (const TKey& k : Keys())
      if (CompareTextNoCase(key, k.Name) == 0) found = &k;
    if (found == nullptr) throw EServerSettingsError(where + "unknown key '" + key + "'");
    for (const auto& [k, at] : given)
      if (k == found)
        throw EServerSettingsError(where + found->Name + " is given twice, on line " + std::to_string(at) +
                                   " and line " + std::to_string(number));
    given.emplace_back(found, number);
    try {
      // The table's spelling of the key is passed, not the file's, so messages spell the key the
      // same way every time.
      found->Apply(settings, found->Name, value);
    } catch (const EServerSettingsError& e) {
      throw EServerSettingsError(where + e.what());
    }
  }
  // This runs after all lines, so the default store name is resolved against BaseDirectory too,
  // after ConfigFileNameFor has been applied.
  settings.Server.ServerConfigFileName =
      Resolve(ConfigFileNameFor(settings.Server.ServerConfigFileName), BaseDirectory);
  settings.LogFile = Resolve(settings.LogFile, BaseDirectory);
  return settings;
}

TServerProgramSettings ReadServerProgramSettings(const std::string& FileName) {
  // Binary mode reads the bytes as they are; Trim later drops any CR.
  std::ifstream file(FileName, std::ios::binary);
  if (!file) throw EServerSettingsError("cannot read " + FileName + ": " + std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  // bad() catches a read error during the copy that opening alone would not reveal.
  if (file.bad()) throw EServerSettingsError("cannot read " + FileName);
  std::string base = std::filesystem::path(FileName).parent_path().string();
  // A bare file name has an empty parent path; "." keeps resolution on, giving names such as
  // "./dbsrvr.scf".
  if (base.empty()) base = ".";
  try {
    return ParseServerProgramSettings(text.str(), base);
  } catch (const EServerSettingsError& e) {
    throw EServerSettingsError(FileName + " " + e.what());
  }
}

std::string ServerProgramSettingsHelp() {
  std::string help;
  for (const TKey& k : Keys()) {
    help += "  ";
    help += k.Name;
    // Each name is padded to 28 columns, so "LogFile" (7 characters) gets 21 spaces. A name of 28
    // or more characters gets a single space instead.
    help += std::string(k.Name).size() < 28 ? std::string(28 - std::string(k.Name).size(), ' ') : " ";
    help += k.Help;
    help += "\n";
  }
  return help;
}

}  // namespace trelsa
