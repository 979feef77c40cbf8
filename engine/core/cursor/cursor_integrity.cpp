// Record initialisation and integrity: default values, validity checks, auto-increment values and
// record IDs, the record hash, and handing out the current record for an edit.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/charcase.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/oslayer.h"
#include "engine/foundation/textforms.h"

namespace trelsa {

namespace {

// Day 1 is 1 January of year 1; date-time value 0 is 30 December 1899.
constexpr int64_t kDateDelta = 693594;
// Every time value below is converted to or from a count of milliseconds using this many per day.
constexpr double kMSecsPerDay = 86400000.0;

int32_t DayNumber(double dateTime) { return static_cast<int32_t>(std::trunc(dateTime) + kDateDelta); }
// The absolute fraction of the day, rounded to whole milliseconds; the modulo turns a fraction
// that rounds up to a full day into 0. For example, 0.5 gives 43200000.
int32_t TimeMSecs(double dateTime) {
  const double fraction = std::fabs(dateTime - std::trunc(dateTime));
  return static_cast<int32_t>(std::llround(fraction * kMSecsPerDay)) % 86400000;
}
// Day number times milliseconds per day, plus the time of day. For example, 1.5 gives 693595 *
// 86400000 + 43200000.
double TimeStampMSecs(double dateTime) {
  return static_cast<double>(DayNumber(dateTime)) * kMSecsPerDay + TimeMSecs(dateTime);
}

// Compares without regard to case, so the default keywords below match in any case.
bool SameText(const std::string& a, const std::string& b) { return CompareTextNoCase(a, b) == 0; }

// Whether a stored value becomes the header's last value: a larger one does, and so does the value
// that follows the last one, so that numbering goes on after it wrapped from the largest value to 1
// (taking only the larger would leave the last value at the top and hand out 1 again and again).
bool Advances(int32_t value, int32_t last) { return value > last || value == NextUpdateCount(last); }

// Integer fields of sub-type 29 are the ones SetAutoIncFields numbers and CloneCurrentRecord
// leaves out of a clone.
bool IsAutoInc(const TFieldDefinition& f) { return f.DataType == ftInteger && f.SubType == 29; }

}  // namespace

// Zeroing leaves every field's flag byte at 0, which InitRecord and CheckRecordValidity read as
// blank; the buffer must hold FRecordSize bytes.
void TDataCursor::ClearRecord(uint8_t* recordBuffer) const { std::memset(recordBuffer, 0, FRecordSize); }

// Each field is laid out as a flag byte at Offset followed by DataSize value bytes. Only fields
// with a default, other than BLOBs, are written; all other fields stay blank.
void TDataCursor::InitRecord(uint8_t* recordBuffer) {
  ClearRecord(recordBuffer);
  if (!FHasDefaultValues) return;
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (f.Default.empty() || f.DataType == ftBlob) continue;
    // A definition whose value would run past the record buffer is raised as file corruption
    // rather than written.
    if (static_cast<size_t>(f.Offset) + 1 + f.DataSize > FRecordSize) RaiseError(TRELSA_FILECORRUPT);
    uint8_t* value = recordBuffer + f.Offset + 1;
    std::memset(value, 0, f.DataSize);
    const std::string& text = f.Default;
    switch (f.DataType) {
      case ftString: {
        // A text longer than DataSize is cut; a shorter one keeps the zero padding from the memset
        // above.
        const std::string s = SameText(text, "CURRENT_GUID") ? NewGUIDText() : text;
        std::memcpy(value, s.data(), std::min<size_t>(s.size(), f.DataSize));
        break;
      }
      case ftDate:
        // CURRENT_DATE takes today with its time part dropped.
        EncodeInt32(value, DayNumber(SameText(text, "CURRENT_DATE") ? std::trunc(LocalNow()) : ParseAnsiDate(text)));
        break;
      case ftBoolean:
        EncodeInt16(value, ParseAnsiBoolean(text) ? 1 : 0);
        break;
      case ftSmallInt:
      case ftWord:
        EncodeInt16(value, static_cast<int16_t>(TextToInteger(text)));
        break;
      case ftInteger:
        EncodeInt32(value, TextToInteger(text));
        break;
      case ftFloat: {
        const double d = ParseAnsiFloat(text);
        std::memcpy(value, &d, sizeof d);
        break;
      }
      case ftBCD: {
        const rtl::TBcd bcd = rtl::CurrToBcd(ParseAnsiCurrency(text));
        std::memcpy(value, &bcd, std::min<size_t>(sizeof bcd, f.DataSize));
        break;
      }
      case ftTime:
        // A time is stored as milliseconds since midnight; CURRENT_TIME uses the time part of now.
        EncodeInt32(value, TimeMSecs(SameText(text, "CURRENT_TIME") ? LocalNow() : ParseAnsiTime(text)));
        break;
      // A timestamp is stored as a double of milliseconds counted from day 1. CURRENT_TIME alone
      // therefore lands on day 693594, so noon stores 693594 * 86400000 + 43200000.
      case ftTimeStamp: {
        double dt;
        if (SameText(text, "CURRENT_TIMESTAMP"))
          dt = LocalNow();
        else if (SameText(text, "CURRENT_DATE"))
          dt = std::trunc(LocalNow());
        else if (SameText(text, "CURRENT_TIME"))
          dt = LocalNow() - std::trunc(LocalNow());
        else
          dt = ParseAnsiDateTime(text);
        const double ms = TimeStampMSecs(dt);
        std::memcpy(value, &ms, sizeof ms);
        break;
      }
      // std::stoll throws on text with no digits or a value out of range. The check on used also
      // rejects trailing characters, such as "12x".
      case ftLargeInt: {
        size_t used = 0;
        const long long v = std::stoll(text, &used);
        if (used != text.size()) throw rtl::EConvertError("'" + text + "' is not a valid integer value");
        EncodeInt64(value, static_cast<int64_t>(v));
        break;
      }
      // Other types keep the zeroed value but are still marked as set below.
      default:
        break;
    }
    // The flag is set only after the value is written, so a default that fails to parse throws
    // while this field is still blank.
    recordBuffer[f.Offset] = 1;
  }
}

// Decodes the limit text as the field's type and compares. Kind 1 is a minimum (the value passes
// when it is at least the limit); any other kind is a maximum. For example, an Integer 5 against
// Minimum "10" gives order -1 and fails. Types not listed always pass.
bool TDataCursor::CheckFieldLimit(const std::string& limit, uint8_t kind, const TFieldDefinition& field,
                                  const uint8_t* value) {
  // Sign of value against limit.
  int order = 0;
  auto cmp = [](auto a, auto b) { return a < b ? -1 : a > b ? 1 : 0; };
  switch (field.DataType) {
    case ftString: {
      // The value is read up to its first zero byte; the caller passes DataSize + 1 bytes, so
      // strlen stops inside the buffer.
      std::string text(reinterpret_cast<const char*>(value), field.DataSize);
      text.resize(std::strlen(text.c_str()));
      // Compares in the table's locale; only the sign of the result is kept.
      order = LocaleCompareText(static_cast<uint32_t>(GetTableLocaleID()), text.c_str(), limit.c_str(), 0, false);
      order = cmp(order, 0);
      break;
    }
    case ftDate:
      order = cmp(DecodeInt32(value), DayNumber(ParseAnsiDate(limit)));
      break;
    case ftBoolean:
      order = cmp(DecodeInt16(value) != 0 ? 1 : 0, ParseAnsiBoolean(limit) ? 1 : 0);
      break;
    case ftSmallInt:
      // The same two bytes read differently here: 0xFFFF is -1 as a SmallInt, and 65535 as a Word
      // (widened to 64 bits below).
      order = cmp(static_cast<int32_t>(static_cast<int16_t>(DecodeInt16(value))), TextToInteger(limit));
      break;
    case ftWord:
      order = cmp(static_cast<int64_t>(static_cast<uint16_t>(DecodeInt16(value))), static_cast<int64_t>(TextToInteger(limit)));
      break;
    case ftInteger:
      order = cmp(static_cast<int32_t>(DecodeInt32(value)), TextToInteger(limit));
      break;
    case ftFloat: {
      double d;
      std::memcpy(&d, value, sizeof d);
      order = cmp(d, ParseAnsiFloat(limit));
      break;
    }
    case ftBCD: {
      rtl::TBcd bcd{};
      std::memcpy(&bcd, value, std::min<size_t>(sizeof bcd, field.DataSize));
      order = cmp(rtl::BcdToCurr(bcd), ParseAnsiCurrency(limit));
      break;
    }
    case ftTime:
      // The limit becomes milliseconds of the day, the same form InitRecord stores.
      order = cmp(static_cast<int32_t>(DecodeInt32(value)), TimeMSecs(ParseAnsiTime(limit)));
      break;
    case ftTimeStamp: {
      double ms;
      std::memcpy(&ms, value, sizeof ms);
      // The limit is converted to the same millisecond count the timestamp is stored as.
      order = cmp(ms, TimeStampMSecs(ParseAnsiDateTime(limit)));
      break;
    }
    case ftLargeInt: {
      size_t used = 0;
      const long long v = std::stoll(limit, &used);
      if (used != limit.size()) throw rtl::EConvertError("'" + limit + "' is not a valid integer value");
      order = cmp(static_cast<int64_t>(DecodeInt64(value)), static_cast<int64_t>(v));
      break;
    }
    default:
      return true;
  }
  return kind == 1 ? order >= 0 : order <= 0;
}

// Only fields that are required or carry a minimum or maximum are checked. A blank non-string
// field skips the limit checks, while a blank string is checked as the empty text, so Minimum "A"
// rejects it.
void TDataCursor::CheckRecordValidity(const uint8_t* recordBuffer) {
  auto fail = [this](uint16_t code, const TFieldDefinition& f) {
    TErrorContext context;
    context.TableName = GetProperTableName();
    context.FieldName = f.FieldName;
    if (FDataDirectory != nullptr) context.DatabaseName = FDataDirectory->GetProperDataDirectoryName();
    RaiseTableError(code, context);
  };
  std::vector<uint8_t> value;
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (!f.Required && f.Minimum.empty() && f.Maximum.empty()) continue;
    if (static_cast<size_t>(f.Offset) + 1 + f.DataSize > FRecordSize) RaiseError(TRELSA_FILECORRUPT);
    const bool blank = recordBuffer[f.Offset] == 0;
    if (f.Required && blank) fail(TRELSA_REQDERR, f);
    if (!blank || f.DataType == ftString) {
      value.assign(f.DataSize + 1, 0);  // a blank string reads as the empty text
      if (!blank) std::memcpy(value.data(), recordBuffer + f.Offset + 1, f.DataSize);
      if (!f.Minimum.empty() && !CheckFieldLimit(f.Minimum, 1, f, value.data())) fail(TRELSA_MINVALERR, f);
      if (!f.Maximum.empty() && !CheckFieldLimit(f.Maximum, 2, f, value.data())) fail(TRELSA_MAXVALERR, f);
    }
  }
}

// Works in two phases. Without increment, each blank auto-increment field gets the value after the
// table's last one and is flagged set; filled fields keep their value. With increment, each stored
// value may advance the table's last value, which the session then records.
void TDataCursor::SetAutoIncFields(uint8_t* recordBuffer, bool increment) {
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (!IsAutoInc(f)) continue;
    // The 5 bytes are the flag byte and the 4-byte integer.
    if (static_cast<size_t>(f.Offset) + 5 > FRecordSize) RaiseError(TRELSA_FILECORRUPT);
    uint8_t* field = recordBuffer + f.Offset;
    if (increment) {
      if (field[0] == 0) continue;
      const int32_t v = DecodeInt32(field + 1);
      if (Advances(v, FDataTable->GetLastAutoIncID())) FDataTable->SetLastAutoIncID(v);
      // The session gets the table's last value, even when this record's value did not advance it.
      if (TDataSession* session = GetDataSession()) session->SetSessionLastAutoInc(FDataTable->GetLastAutoIncID());
    } else if (field[0] == 0) {
      field[0] = 1;
      EncodeInt32(field + 1, NextUpdateCount(FDataTable->GetLastAutoIncID()));
    }
  }
}

// Follows the same two phases as SetAutoIncFields. FSuppressRecordIDs only stops a new ID being
// written; the increment phase still advances the table's last ID from the buffer.
void TDataCursor::SetRecordID(uint8_t* recordBuffer, bool increment) {
  if (increment) {
    const int32_t id = GetRecordID(recordBuffer);
    if (Advances(id, FDataTable->GetLastRecordID())) FDataTable->SetLastRecordID(id);
  } else if (!FSuppressRecordIDs) {
    PutRecordID(NextUpdateCount(FDataTable->GetLastRecordID()), recordBuffer);
  }
}

// BLOB fields hold block numbers and handles, hidden fields are the engine's: neither is part of
// what another cursor's copy is compared on, so neither enters the digest. A BLOB's own changes are
// caught by its signature.
TMD5Digest TDataCursor::CalcRecordHash(const uint8_t* recordBuffer) {
  TMD5Digest digest{};
  // The stored record only: computed fields that follow it in a result's buffers are not part of it.
  const size_t length = FDataTable != nullptr ? std::min(FRecordSize, static_cast<size_t>(FDataTable->GetRecordSize()))
                                              : FRecordSize;
  // A record with nothing past its header is hashed as zero bytes.
  if (length <= kRecordHeaderSize) {
    MD5Buffer(recordBuffer, 0, digest);
    return digest;
  }
  // The bytes after the header are hashed directly only for a non-result cursor with no BLOB and
  // no hidden field. Otherwise the chosen fields are copied into a zeroed scratch record, so the
  // left-out fields and gaps hash as zeros.
  bool plain = !FResultSet;
  if (plain && FDataTable != nullptr && FDataTable->GetBlobFieldCount() > 0) plain = false;
  if (plain)
    for (const TFieldDefinition& f : FFieldDefinitions)
      if (f.Hidden) plain = false;
  if (plain) {
    MD5Buffer(recordBuffer + kRecordHeaderSize, length - kRecordHeaderSize, digest);
    return digest;
  }
  // FHashRecord is a member buffer reused by each call; zeroing it first keeps a previous record's
  // bytes out of this digest.
  FHashRecord.assign(FRecordSize, 0);
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (f.DataType == ftBlob || f.Hidden || f.ExpressionField) continue;
    // Each copy covers the flag byte as well as the value.
    const size_t n = static_cast<size_t>(f.DataSize) + 1;
    if (static_cast<size_t>(f.Offset) + n > FRecordSize) RaiseError(TRELSA_FILECORRUPT);
    std::memcpy(FHashRecord.data() + f.Offset, recordBuffer + f.Offset, n);
  }
  MD5Buffer(FHashRecord.data() + kRecordHeaderSize, length - kRecordHeaderSize, digest);
  return digest;
}

// The read lock taken here is released by the destructor, which swallows an unlock error only
// while another exception is unwinding. At BOF the caller's buffer is left as it was; with no
// current record, or at EOF, it is zeroed.
uint16_t TDataCursor::GetCurrentRecord(uint8_t* recordBuffer, bool lockIt) {
  if (GetIsRemote()) return RemoteGetCurrentRecord(recordBuffer, lockIt);
  BeginTableRead();
  struct TUnlock {
    TDataCursor* C;
    ~TUnlock() noexcept(false) {
      try {
        C->ReadUnlockTable();
      } catch (const std::exception&) {
        if (std::uncaught_exceptions() == 0) throw;
      }
    }
  } unlock{this};
  // A move that read no record (SkipRecords, positioning by physical number) left the record read
  // before it in FCurrentRecord: the current record is read before it is handed out or locked.
  if (FCurRecordNumber > 0 && !(FBOF && FEOF) && FCurrentRecordSlot != FCurRecordNumber)
    RefreshCurrentRecord(dirNone);
  // The caller's buffer is the copy it read earlier, compared by hash with the record as read now.
  if (lockIt && !(FBOF || FEOF)) {
    FLastRecord = FCurrentRecord;
    TDataSession* session = GetDataSession();
    // A cursor with no session is treated as pessimistic.
    const bool pessimistic = session == nullptr || session->GetLockProtocol() == lpPessimistic;
    auto stale = [&] {
      if (FExclusive) return false;
      const TMD5Digest given = GetRecordHash(recordBuffer);
      const TMD5Digest now = GetRecordHash(FCurrentRecord.data());
      return std::memcmp(&given, &now, sizeof given) != 0 || GetRecordStatus(FCurrentRecord.data()) == rsDeleted;
    };
    // The record read is the one locked and, by ModifyRecord, written. A change met with the lock
    // may reposition the cursor (the record went): the edit then does not begin.
    const int32_t editNumber = FCurRecordNumber;
    // The record is locked before the comparison. If the lock moved the cursor or the record
    // differs, it is unlocked again before the error. FLastRecord is copied again after the lock,
    // from the record as the cursor holds it then.
    if (pessimistic) {
      LockRecord(editNumber);
      if (FCurRecordNumber != editNumber || stale()) {
        UnlockRecord(editNumber);
        RaiseError(TRELSA_KEYORRECDELETED);
      }
      FLastRecord = FCurrentRecord;
    } else if (stale()) {
      RaiseError(TRELSA_KEYORRECDELETED);
    }
    // This number is the record the later write targets.
    FEditRecordNumber = editNumber;
  }
  if (FBOF && FEOF) {
    ClearRecord(recordBuffer);
    return TRELSA_NOCURRREC;
  }
  if (FBOF) return TRELSA_BOF;
  if (FEOF) {
    ClearRecord(recordBuffer);
    return TRELSA_EOF;
  }
  std::memcpy(recordBuffer, FCurrentRecord.data(), FRecordSize);
  return 0;
}

// Builds a new record from the current one: blank fields and auto-increment fields stay blank, so
// an insert numbers the copy afresh, and BLOB contents are copied by value. A null buffer only
// checks that a current record exists.
uint16_t TDataCursor::CloneCurrentRecord(uint8_t* recordBuffer) {
  if (GetIsRemote()) return RemoteCloneCurrentRecord(recordBuffer);
  BeginTableRead();
  struct TUnlock {
    TDataCursor* C;
    ~TUnlock() noexcept(false) {
      try {
        C->ReadUnlockTable();
      } catch (const std::exception&) {
        if (std::uncaught_exceptions() == 0) throw;
      }
    }
  } unlock{this};
  // Re-reads the record and checks range and filters, which may move the cursor, so the clone
  // comes from a record that is still visible.
  RefreshCurrentRecord(dirNone);
  VerifyCurrentRecord(dirNone);
  if (FBOF && FEOF) return TRELSA_NOCURRREC;
  if (recordBuffer == nullptr) return 0;
  ClearRecord(recordBuffer);
  std::vector<uint8_t> source(FCurrentRecord);
  for (const TFieldDefinition& f : FFieldDefinitions) {
    // Field definitions that would run past the record are skipped as well, leaving those fields
    // zero.
    if (static_cast<size_t>(f.Offset) + 1 + f.DataSize > FRecordSize || source[f.Offset] == 0 || IsAutoInc(f))
      continue;
    if (f.DataType != ftBlob) {
      // Copies the flag byte together with the value.
      std::memcpy(recordBuffer + f.Offset, source.data() + f.Offset, f.DataSize + 1u);
      continue;
    }
    int32_t size = 0;
    // The source BLOB is read whole into memory and released, then written to a BLOB opened on the
    // clone's buffer. A size of 0 skips the read and writes zero bytes.
    OpenBlob(f.FieldNum, source.data(), 1, false, true, size);
    std::vector<uint8_t> value(static_cast<size_t>(size));
    int32_t got = 0;
    if (size > 0) GetBlob(f.FieldNum, source.data(), 0, value.data(), size, got, false);
    FreeBlob(f.FieldNum, source.data(), false, true);
    int32_t newSize = 0;
    OpenBlob(f.FieldNum, recordBuffer, 2, false, false, newSize);
    PutBlob(f.FieldNum, recordBuffer, 0, value.data(), got, false);
  }
  return 0;
}

}  // namespace trelsa
