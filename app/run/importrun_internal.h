// Helpers shared by the run's files: the conversion of Advantage values to destination values and
// the test for the engine's duplicate-key error.
#pragma once

#include <exception>

#include "app/run/desttable.h"
#include "platform/ads/ads_values.h"

namespace orvex {

// The engine's error code of a key violation.
constexpr uint16_t kKeyViolation = 9729;

TDestValue ToDestValue(const ads::TAdsValue& value);
bool IsKeyViolation(const std::exception& e);

}  // namespace orvex
