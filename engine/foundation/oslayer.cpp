// Operating-system layer: locale ids, paths, identity, time, GUIDs, OS version and buffers.
#include "engine/foundation/oslayer.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <random>

#include "engine/foundation/localecompare.h"

namespace trelsa {

// ---- Locale ids ----

uint32_t MakeLocaleID(uint16_t languageID, uint16_t sortID) {
  // The sort id fills the high 16 bits and the language id the low 16, so language 0x0409 with
  // sort 1 gives 0x00010409.
  return (static_cast<uint32_t>(sortID) << 16) | languageID;
}

uint16_t MakeLanguageID(uint16_t primary, uint16_t sub) {
  // The sub-language goes above bit 10 and the primary keeps its low 8 bits: primary 9 with sub 1
  // gives 1024 + 9 = 1033.
  return static_cast<uint16_t>((static_cast<uint32_t>(sub) << 10) | (primary & 255u));
}

uint16_t PrimaryLanguageID(uint16_t languageID) { return languageID & 1023u; }
// The sub-language is the 6 bits above bit 10, so 1033 gives 1 here and 9 from PrimaryLanguageID.
uint16_t SubLanguageID(uint16_t languageID) { return (languageID >> 10) & 63u; }

bool IsValidLocaleID(uint32_t localeID) {
  const ILocaleCollation* collation = GetLocaleCollation();
  return collation != nullptr && collation->IsValidLocale(localeID);
}

// ---- Paths ----

std::string PathDelimiter() { return "/"; }
std::string AltPathDelimiter() { return "\\"; }
std::string DriveDelimiter() { return ":"; }
std::string ExtensionDelimiter() { return "."; }

std::string GetCurrentDirectoryPath() {
  char buffer[PATH_MAX + 1] = {};
  // A failing getcwd, such as for a path longer than the buffer, yields an empty string instead of
  // a partial path.
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return buffer;
}

std::string GetTempDirectoryPath() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so path is never empty and back() below is always valid.
  std::string path = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

std::string GetLocalComputerName() {
  char buffer[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating zero even when the host name
  // is cut short.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
  std::string name = buffer;
  if (name.size() > 15) name.resize(15);
  return name;
}

// ---- Identity and time ----

uint32_t GetProcessID() { return static_cast<uint32_t>(::getpid()); }
uint32_t GetThreadID() { return static_cast<uint32_t>(::gettid()); }

uint32_t GetTicks() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The millisecond count is computed in 64 bits and only then cut to 32, so the result wraps
  // instead of overflowing.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

// Unsigned subtraction spans one wrap: first 0xFFFFFFF0 and second 0x10 give 0x20, or 32 ms.
uint32_t TicksBetween(uint32_t first, uint32_t second) { return second - first; }

rtl::TDateTime UTCNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  constexpr double kUnixEpoch = 25569.0;  // 1 January 1970 as a date-time value
  int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  // Milliseconds become fractional days after the epoch value, so one day past 1970 gives 25570.0.
  return kUnixEpoch + static_cast<double>(ms) / 86400000.0;
}

std::string NewGUIDText() {
  uint8_t b[16];
  std::random_device random;  // the kernel's entropy source
  // Four 32-bit draws fill the 16 bytes before the version and variant bits are forced.
  for (int i = 0; i < 16; i += 4) {
    uint32_t r = random();
    std::memcpy(b + i, &r, 4);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[39];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

rtl::Currency GetOSVersion() {
  utsname info{};
  if (::uname(&info) != 0) return 0;
  // The release begins "major.minor"; the minor's digits are read as the decimal places.
  const char* p = info.release;
  int64_t major = 0;
  while (*p >= '0' && *p <= '9' && major < 100000) major = major * 10 + (*p++ - '0');
  int64_t fraction = 0, scale = rtl::CurrencyScale;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9' && scale > 1) {
      scale /= 10;
      fraction += (*p++ - '0') * scale;
    }
  }
  return major * rtl::CurrencyScale + fraction;
}

int GetOSPlatform() { return 2; }

// ---- Buffers ----

void ResizeBuffer(int64_t newSize, void*& buffer, int64_t& size, bool shrink) {
  if (newSize <= 0) {
    std::free(buffer);
    buffer = nullptr;
    size = 0;
    return;
  }
  if (buffer == nullptr) {
    buffer = std::calloc(static_cast<size_t>(newSize), 1);
    if (buffer == nullptr) throw std::bad_alloc();
    size = newSize;
    return;
  }
  if (newSize == size || (newSize < size && !shrink)) return;
  // Reallocating into a separate pointer leaves buffer and size untouched when the call fails and
  // std::bad_alloc is raised.
  void* grown = std::realloc(buffer, static_cast<size_t>(newSize));
  if (grown == nullptr) throw std::bad_alloc();
  // Only the added tail is zeroed; bytes up to the old size keep their contents.
  if (newSize > size) std::memset(static_cast<char*>(grown) + size, 0, static_cast<size_t>(newSize - size));
  buffer = grown;
  size = newSize;
}

int64_t RoundUpToMultiple(int64_t n, int64_t k) {
  // When k is not positive, n is returned as it is; otherwise n = 10 with k = 4 gives (2 + 1) * 4
  // = 12.
  if (k <= 0 || n % k == 0) return n;
  return (n / k + 1) * k;
}

}  // namespace trelsa
