// The application's fixed folders, resolved from the environment each time so tests can move them.
#include "app/model/orvexpaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace orvex {
namespace {

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string UserHome() {
  std::string home = EnvValue("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "/";
}

}  // namespace

std::string OrvexHomeFolder() {
  std::string folder = EnvValue("ORVEX_HOME");
  if (!folder.empty()) return WithSlash(folder);
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  std::string data = EnvValue("XDG_DATA_HOME");
  if (data.empty() || data.front() != '/') data = WithSlash(UserHome()) + ".local/share";
  return WithSlash(data) + "orvex/";
}

std::string ImportMapsFolder() { return OrvexHomeFolder() + "Import Maps/"; }

std::string ImportMapFileName(const std::string& mapName) { return ImportMapsFolder() + mapName + ".ifm"; }

}  // namespace orvex
