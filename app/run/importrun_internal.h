// Helpers shared by the run's files: the conversion of Advantage values to destination values and
// the test for the engine's duplicate-key error.
#pragma once

#include <exception>
#include <string>

#include "app/run/desttable.h"
#include "platform/ads/ads.h"
#include "platform/ads/ads_values.h"

namespace orvex {

// The engine's error code of a key violation.
constexpr uint16_t kKeyViolation = 9729;

// A source field's value and whether the table has the field.
inline std::string Text(ads::TAdsDataSet& table, const std::string& field) { return table.FieldByName(field).AsString(); }
inline bool Flag(ads::TAdsDataSet& table, const std::string& field) { return table.FieldByName(field).AsBoolean(); }
inline bool Has(ads::TAdsDataSet& table, const std::string& field) { return table.GetFieldDefs().IndexOf(field) >= 0; }

TDestValue ToDestValue(const ads::TAdsValue& value);
bool IsKeyViolation(const std::exception& e);

}  // namespace orvex
