// Case-insensitive names for the Advantage reader.
#include "platform/ads/ads_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace ads {

uint8_t AdsUpperChar(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 0x20);
  switch (c) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return c;
  }
}

std::string AdsUpperCase(const std::string& text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(AdsUpperChar(static_cast<uint8_t>(ch)));
  return out;
}

bool AdsSameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AdsUpperChar(static_cast<uint8_t>(a[i])) != AdsUpperChar(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

namespace {

// Eight bytes at a time: ASCII letters to upper case, every byte from 0x80 up to 0x80. Coarser
// than AdsUpperChar (whose case pairs above 0x80 all stay above it), so equal names hash equally.
uint64_t FoldWord(uint64_t w) {
  constexpr uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
  const uint64_t high = w & k80;
  const uint64_t low7 = w & ~k80;
  // Bit 7 of each byte: at least 'a', and above 'z'. No sum carries into the next byte.
  const uint64_t atLeastA = low7 + k01 * (0x80 - 'a');
  const uint64_t aboveZ = low7 + k01 * (0x80 - 'z' - 1);
  const uint64_t lower = atLeastA & ~aboveZ & k80 & ~high;
  const uint64_t asciiBytes = ~((high >> 7) * 0xFF);
  return ((w ^ (lower >> 2)) & asciiBytes) | high;
}

bool SameAsciiNoCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (i >= b.size()) return false;
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 0x20);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 0x20);
    if (x != y) return false;
  }
  return i == b.size();
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

uint64_t AdsNameHash(const char* text, size_t length) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = length * kMul;
  if (length < 8) {
    uint64_t w = 0;
    for (size_t i = 0; i < length; ++i) w |= static_cast<uint64_t>(static_cast<uint8_t>(text[i])) << (8 * i);
    h = (h ^ FoldWord(w)) * kMul;
  } else {
    uint64_t w;
    for (size_t i = 0; i + 8 < length; i += 8) {
      std::memcpy(&w, text + i, 8);
      h = (h ^ FoldWord(w)) * kMul;
    }
    std::memcpy(&w, text + length - 8, 8);  // the last eight, overlapping the word before
    h = (h ^ FoldWord(w)) * kMul;
  }
  return h ^ (h >> 29);
}

bool AdsFileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool AdsFolderExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FindFileNoCase(const std::string& folder, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
  std::string exact = Join(folder, name);
  struct stat st{};
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) return {};
  std::string best;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!SameAsciiNoCase(entry->d_name, name)) continue;
    if (best.empty() || std::string(entry->d_name) < best) best = entry->d_name;
  }
  return best.empty() ? std::string() : Join(folder, best);
}

std::string AdsExtractFileName(const std::string& path) {
  size_t pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace ads
