// Installs a collation for a test's scope and puts the one before back, also when the test fails.
#pragma once

#include "engine/foundation/localecompare.h"

namespace testsupport {

class TCollationScope {
 public:
  explicit TCollationScope(const trelsa::ILocaleCollation* c) : FSaved(trelsa::GetLocaleCollation()) {
    trelsa::SetLocaleCollation(c);
  }
  ~TCollationScope() { trelsa::SetLocaleCollation(FSaved); }
  TCollationScope(const TCollationScope&) = delete;
  TCollationScope& operator=(const TCollationScope&) = delete;

 private:
  const trelsa::ILocaleCollation* FSaved;
};

}  // namespace testsupport
