// The full-text index: word keys of the text-indexed string and memo fields kept in step with every
// write, and the word tests TEXTSEARCH and TEXTOCCURS run on one value.
#include <algorithm>
#include <cstring>

#include "engine/core/files/blobfile.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_bulkappend.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/localestringlist.h"

namespace trelsa {

namespace {

// Total key length: one marker byte, two field-number bytes, the word slot, and four record-ID
// bytes at offsets 64 to 67.
constexpr int kTextKeySize = 68;
// Width of the word slot at offsets 3 to 63; at most 60 bytes are copied into it, so byte 63 is
// always zero.
constexpr int kTextWordBytes = 61;

// Prefers the engine of the cursor's session and falls back to the global engine, raising an error
// when neither exists.
TDataEngine& Engine(TDataCursor& cursor) {
  if (TDataSession* session = cursor.GetDataSession()) return session->GetDataEngine();
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw rtl::EDatabaseError("The database engine is not initialized");
  return *engine;
}

// The text of a string field, up to its first NUL; empty when blank.
std::string StringFieldText(const TFieldDefinition& field, const uint8_t* recordBuffer) {
  // A zero byte at Offset marks a blank field; the characters start one byte later and are capped
  // at DataSize, so an unterminated value of DataSize 10 yields 10 characters.
  if (recordBuffer[field.Offset] == 0) return std::string();
  const char* p = reinterpret_cast<const char*>(recordBuffer + field.Offset + 1);
  return std::string(p, strnlen(p, field.DataSize));
}

// The list of the stop words under the table's locale, ignoring case.
TLocaleStringList StopWordList(const TTextIndexParams& params, int32_t localeID) {
  TLocaleStringList list;
  list.SetLocaleID(localeID);
  for (const std::string& w : params.StopWords) list.Add(w);
  return list;
}

}  // namespace

void TDataCursor::BuildTextKey(uint16_t fieldNum, const std::string& upperWord, int32_t recordID, uint8_t* key) {
  // Zeroing first pads short words, so "CAT" and "CATS" differ at offset 6 and byte-wise order
  // follows word order.
  std::memset(key, 0, kTextKeySize);
  key[0] = 1;
  key[1] = static_cast<uint8_t>(fieldNum >> 8);
  key[2] = static_cast<uint8_t>(fieldNum);
  std::memcpy(key + 3, upperWord.data(), std::min<size_t>(upperWord.size(), kTextWordBytes - 1));
  // Flipping the sign bit lets big-endian bytes sort signed IDs numerically: -1 becomes 0x7FFFFFFF
  // and 0 becomes 0x80000000, so -1 sorts first.
  const uint32_t id = static_cast<uint32_t>(recordID) ^ 0x80000000u;
  key[64] = static_cast<uint8_t>(id >> 24);
  key[65] = static_cast<uint8_t>(id >> 16);
  key[66] = static_cast<uint8_t>(id >> 8);
  key[67] = static_cast<uint8_t>(id);
}

// Returns true when fieldNum appears in the key-field list of the index at kTextIndexPos; the scan
// stops at the first zero entry, at KeyFieldCount, or at kMaxKeyFields.
bool TDataCursor::IsTextIndexField(uint16_t fieldNum) {
  const TIndexDefinition* text = FTable->GetIndexDefinition(kTextIndexPos);
  if (text == nullptr) return false;
  for (int i = 0; i < kMaxKeyFields && i < text->KeyFieldCount; ++i) {
    if (text->KeyFields[i] == 0) break;
    if (text->KeyFields[i] == fieldNum) return true;
  }
  return false;
}

std::vector<std::string> TDataCursor::BuildTextWordList(const std::string& fieldName, const std::string& text,
                                                        bool partialWords) {
  // Loading refreshes FTextParams from the table; without a data table the engine's default space
  // and include characters are used instead.
  if (FDataTable != nullptr) GetTextIndexParams();
  TTextIndexParams defaults;
  const TTextIndexParams* params = &FTextParams;
  if (FDataTable == nullptr) {
    defaults.SpaceChars = TDataEngine::GetDefaultTextIndexSpaceChars();
    defaults.IncludeChars = TDataEngine::GetDefaultTextIndexIncludeChars();
    params = &defaults;
  }
  TLocaleStringList list;
  list.SetLocaleID(FTable->GetLocaleID());
  Engine(*this).BuildWordList(GetProperTableName(), fieldName, text.data(), static_cast<int32_t>(text.size()), list,
                              params->SpaceChars, params->IncludeChars, false, partialWords);
  std::vector<std::string> words;
  // Words are upper-cased under the table locale so they match the upper-cased words stored in
  // keys.
  for (int i = 0; i < list.Count(); ++i) words.push_back(LocaleUpperCase(static_cast<uint32_t>(FTable->GetLocaleID()), list[i]));
  return words;
}

// The text-indexed fields of the table with their definitions: strings and memos only, the types a
// full-text index may cover; any other field in a stored definition is refused (12292).
namespace {
std::vector<const TFieldDefinition*> TextFields(ICursorTable& table, const std::string& tableName) {
  std::vector<const TFieldDefinition*> fields;
  const TIndexDefinition* text = table.GetIndexDefinition(kTextIndexPos);
  if (text == nullptr) return fields;
  for (int i = 0; i < kMaxKeyFields && i < text->KeyFieldCount; ++i) {
    if (text->KeyFields[i] == 0) break;
    const TFieldDefinition* f = table.GetPhysicalFieldDefinition(text->KeyFields[i]);
    if (f == nullptr) continue;
    if (f->DataType != ftString && !(f->DataType == ftBlob && f->SubType == stMemo)) {
      TErrorContext context;
      context.TableName = tableName;
      context.FieldName = f->FieldName;
      context.IndexName = text->IndexName;
      RaiseTableError(TRELSA_SEARCHCOLREQD, context);
    }
    fields.push_back(f);
  }
  return fields;
}

// Testing only ftBlob is enough because TextFields has already refused every blob that is not a
// memo.
bool IsMemo(const TFieldDefinition& f) { return f.DataType == ftBlob; }

std::string BufferText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string BufferText(const TBlobBuffer& blob) {
  return std::string(reinterpret_cast<const char*>(blob.Data()), static_cast<size_t>(blob.GetSize()));
}

// Selects the full-text index for the scope; the position is put back unless an error is in flight.
struct TTextIndexScope {
  TDataCursor* C;
  uint8_t Pos;
  TTextIndexScope(TDataCursor* cursor, uint8_t saved) : C(cursor), Pos(saved) { C->SelectIndexPos(kTextIndexPos); }
  // Declared noexcept(false) so SelectIndexPos may throw out of it; restoring is skipped while
  // another exception is unwinding, since a second throw at that point would terminate the
  // program.
  ~TTextIndexScope() noexcept(false) {
    if (std::uncaught_exceptions() == 0) C->SelectIndexPos(Pos);
  }
};
}  // namespace

// The buffer the posted record holds open for a memo field; null when the field was not opened for
// it, or only as the copy kept for cancelling an edit (which is never written).
const TBlobBuffer* TDataCursor::PostedTextBlob(const TFieldDefinition& field, const uint8_t* postedRecordBuffer) {
  // A negative value in the field's reference slot marks a buffer opened by this cursor; zero or
  // positive means there is none.
  if (postedRecordBuffer == nullptr || DecodeInt32(postedRecordBuffer + field.Offset + 1) >= 0) return nullptr;
  const TBlobBuffer& blob = BlobBufferOfField(field, postedRecordBuffer);
  return blob.FOpenMode == 3 ? nullptr : &blob;
}

// The text of the chain a stored record names, read through an engine open of the BLOB.
std::string TDataCursor::StoredBlobText(const TFieldDefinition& field, const uint8_t* recordBuffer,
                                        int32_t recordNumber) {
  // A zero reference means the memo has no chain, so its text is empty.
  if (DecodeInt32(recordBuffer + field.Offset + 1) == 0) return std::string();
  // OpenBlob and FreeBlob work on a scratch copy of the record, which leaves the caller's buffer
  // untouched; a positive recordNumber is written into that copy first.
  std::vector<uint8_t> image(recordBuffer, recordBuffer + FRecordSize);
  if (recordNumber > 0) PutRecordNo(recordNumber, image.data());
  int32_t size = 0;
  OpenBlob(field.FieldNum, image.data(), 1, true, true, size);
  std::string text = BufferText(BlobBufferOfField(field, image.data()));
  FreeBlob(field.FieldNum, image.data(), true, true);
  return text;
}

void TSortedIndexBuild::ForEachTextKey(TDataCursor& c, const uint8_t* recordBuffer, int32_t recordNumber,
                                       const uint8_t* postedRecordBuffer,
                                       const std::function<void(const uint8_t*)>& visit) {
  // Both append and bulk builds go through this walk; visit receives a key held in one reused
  // buffer, so it must consume the key before returning.
  const std::vector<const TFieldDefinition*> fields = TextFields(*c.FTable, c.GetProperTableName());
  if (fields.empty()) return;
  // Memo text comes from the posted record's open buffer when there is one, else from the record
  // itself, else from the stored chain.
  if (c.FDataTable != nullptr) c.GetTextIndexParams();
  TLocaleStringList stop = StopWordList(c.FTextParams, c.FTable->GetLocaleID());
  std::array<uint8_t, kKeyBufferSize> key{};
  for (const TFieldDefinition* f : fields) {
    std::string text;
    if (!IsMemo(*f))
      text = StringFieldText(*f, recordBuffer);
    else if (const TBlobBuffer* blob = c.PostedTextBlob(*f, postedRecordBuffer ? postedRecordBuffer : recordBuffer))
      text = BufferText(*blob);
    else
      text = c.StoredBlobText(*f, recordBuffer, recordNumber);
    const std::string filtered =
        Engine(c).TextIndexFilter(c.GetProperTableName(), f->FieldName, text.data(), static_cast<int32_t>(text.size()));
    // During a structure change the key carries the field's position, otherwise its field number.
    const uint16_t number = c.FAlteringStructure ? f->FieldPos : f->FieldNum;
    for (const std::string& word : c.BuildTextWordList(f->FieldName, filtered, false)) {
      int index = 0;
      // Stop words get no key, which is why deletes must tolerate missing keys.
      if (stop.Find(word, index)) continue;
      TDataCursor::BuildTextKey(number, word, TDataCursor::GetRecordID(recordBuffer), key.data());
      visit(key.data());
    }
  }
}

void TDataCursor::AppendTextIndexKeys(const uint8_t* recordBuffer, int32_t recordNumber,
                                      const uint8_t* postedRecordBuffer) {
  // Returning before the scope is built avoids switching the index at all on tables without text
  // fields.
  if (TextFields(*FTable, GetProperTableName()).empty()) return;
  TTextIndexScope scope(this, FIndexPos);
  TSortedIndexBuild::ForEachTextKey(*this, recordBuffer, recordNumber, postedRecordBuffer,
                                    [&](const uint8_t* key) { InsertKey(key, recordNumber); });
}

// Returns true when at least one key was deleted or inserted.
bool TDataCursor::ModifyTextIndexKeys(const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer,
                                      int32_t recordNumber, const uint8_t* postedRecordBuffer) {
  const std::vector<const TFieldDefinition*> fields = TextFields(*FTable, GetProperTableName());
  if (fields.empty()) return false;
  TTextIndexScope scope(this, FIndexPos);
  if (FDataTable != nullptr) GetTextIndexParams();
  TLocaleStringList stop = StopWordList(FTextParams, FTable->GetLocaleID());
  const int32_t oldID = GetRecordID(oldRecordBuffer);
  const int32_t newID = GetRecordID(newRecordBuffer);
  std::array<uint8_t, kKeyBufferSize> key{};
  bool changed = false;
  for (const TFieldDefinition* f : fields) {
    std::string oldText, newText;
    if (!IsMemo(*f)) {
      // Both values blank means neither has any words to remove or add.
      if (oldRecordBuffer[f->Offset] == 0 && newRecordBuffer[f->Offset] == 0) continue;
      oldText = StringFieldText(*f, oldRecordBuffer);
      newText = StringFieldText(*f, newRecordBuffer);
    } else if (const TBlobBuffer* blob =
                   PostedTextBlob(*f, postedRecordBuffer ? postedRecordBuffer : newRecordBuffer)) {
      // The old text comes from the open buffer's saved old contents and the new text from its
      // current contents.
      oldText = BufferText(blob->GetOldBuffer());
      newText = BufferText(*blob);
    } else if (oldID == newID) {
      continue;  // the memo keeps its value and its words
    } else {
      // The value stays, the record ID changes: every word moves to the new ID.
      oldText = newText = StoredBlobText(*f, newRecordBuffer, recordNumber);
    }
    auto words = [&](const std::string& text) {
      return BuildTextWordList(
          f->FieldName,
          Engine(*this).TextIndexFilter(GetProperTableName(), f->FieldName, text.data(), static_cast<int32_t>(text.size())),
          false);
    };
    std::vector<std::string> oldWords = words(oldText);
    std::vector<std::string> newWords = words(newText);
    // With an unchanged ID only the difference is touched: old "RED BLUE" and new "BLUE GREEN"
    // delete RED and insert GREEN, leaving BLUE's key in place.
    if (oldID == newID) {
      std::vector<std::string> keepOld, keepNew;
      for (const std::string& w : oldWords)
        if (std::find(newWords.begin(), newWords.end(), w) == newWords.end()) keepOld.push_back(w);
      for (const std::string& w : newWords)
        if (std::find(oldWords.begin(), oldWords.end(), w) == oldWords.end()) keepNew.push_back(w);
      oldWords.swap(keepOld);
      newWords.swap(keepNew);
    }
    int index = 0;
    // Old keys are deleted under the old ID before new ones are inserted under the new ID, so when
    // the ID changed every word moves.
    for (const std::string& w : oldWords) {
      if (stop.Find(w, index)) continue;
      // Unlike ForEachTextKey, keys here always carry FieldNum and never FieldPos.
      BuildTextKey(f->FieldNum, w, oldID, key.data());
      DeleteKey(key.data());
      changed = true;
    }
    for (const std::string& w : newWords) {
      if (stop.Find(w, index)) continue;
      BuildTextKey(f->FieldNum, w, newID, key.data());
      InsertKey(key.data(), recordNumber);
      changed = true;
    }
  }
  return changed;
}

void TDataCursor::DeleteTextIndexKeys(const uint8_t* recordBuffer) {
  const std::vector<const TFieldDefinition*> fields = TextFields(*FTable, GetProperTableName());
  if (fields.empty()) return;
  // The record number passed to StoredBlobText is read back from the record buffer itself.
  TTextIndexScope scope(this, FIndexPos);
  std::array<uint8_t, kKeyBufferSize> key{};
  for (const TFieldDefinition* f : fields) {
    // A memo the delete has opened (and emptied) still holds the text it was read with.
    std::string text;
    if (!IsMemo(*f))
      text = StringFieldText(*f, recordBuffer);
    else if (const TBlobBuffer* blob = PostedTextBlob(*f, recordBuffer))
      text = BufferText(blob->GetOldBuffer());
    else
      text = StoredBlobText(*f, recordBuffer, GetRecordNo(recordBuffer));
    const std::string filtered =
        Engine(*this).TextIndexFilter(GetProperTableName(), f->FieldName, text.data(), static_cast<int32_t>(text.size()));
    // Stop words are not skipped: only keys that exist are deleted.
    for (const std::string& word : BuildTextWordList(f->FieldName, filtered, false)) {
      BuildTextKey(f->FieldNum, word, GetRecordID(recordBuffer), key.data());
      // Probing first means a word that has no key, such as a stop word, is passed over instead of
      // being deleted.
      if (SearchKey(key.data())) DeleteKey(key.data());
    }
  }
}

// For each memo field of the text index, saves the contents of the buffer the posted record has
// open for it, except the cancel copy with open mode 3.
void TDataCursor::TextIndexBlobsPosted(const uint8_t* postedRecordBuffer) {
  const TIndexDefinition* text = FTable->GetIndexDefinition(kTextIndexPos);
  if (text == nullptr || postedRecordBuffer == nullptr) return;
  for (int i = 0; i < kMaxKeyFields && i < text->KeyFieldCount && text->KeyFields[i] != 0; ++i) {
    const TFieldDefinition* f = FTable->GetPhysicalFieldDefinition(text->KeyFields[i]);
    if (f == nullptr || !IsMemo(*f)) continue;
    const int32_t value = DecodeInt32(postedRecordBuffer + f->Offset + 1);
    // A slot value of -5 looks up open BLOB 5; INT32_MIN is excluded because negating it would
    // overflow.
    auto it = value < 0 && value != INT32_MIN ? FOpenBlobs.find(-value) : FOpenBlobs.end();
    if (it != FOpenBlobs.end() && it->second->FOpenMode != 3) it->second->SaveBuffer();
  }
}

namespace {

// Sum of occurrences (Occurs) or whether every search word is met.
int32_t MatchWords(TDataCursor& cursor, const TTextIndexParams& params, int32_t localeID, const std::string& fieldName,
                   const char* search, int32_t searchSize, const char* value, int32_t valueSize, bool occurs,
                   bool& allMet) {
  TDataEngine& engine = Engine(cursor);
  const std::string table = cursor.GetProperTableName();
  TLocaleStringList searchWords;
  searchWords.SetLocaleID(localeID);
  // The search list is built with partial words, so a trailing '*' survives as a prefix marker.
  engine.BuildWordList(table, fieldName, search, std::max<int32_t>(searchSize, 0), searchWords, params.SpaceChars,
                       params.IncludeChars, false, true);
  const std::string text = engine.TextIndexFilter(table, fieldName, value, std::max<int32_t>(valueSize, 0));
  TLocaleStringList valueWords;
  valueWords.SetLocaleID(localeID);
  // The value list is built with the flag that MatchWords alone sets; its Objects entries are read
  // below as per-word counts.
  engine.BuildWordList(table, fieldName, text.data(), static_cast<int32_t>(text.size()), valueWords, params.SpaceChars,
                       params.IncludeChars, true, false);
  TLocaleStringList stop = StopWordList(params, localeID);
  // The count is stored as an integer in the pointer-sized Objects slot and cast back here.
  auto count = [&](int i) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(valueWords.Objects(i))); };
  allMet = true;
  int32_t total = 0;
  for (int i = 0; i < searchWords.Count(); ++i) {
    const std::string word = searchWords[i];
    int index = 0;
    // A prefix term adds the counts of every value word that begins with it and is tested before
    // the stop list, so it is never skipped as a stop word.
    if (!word.empty() && word.back() == '*') {
      const std::string prefix = word.substr(0, word.size() - 1);
      bool met = false;
      for (int v = 0; v < valueWords.Count(); ++v) {
        const std::string& candidate = valueWords[v];
        if (candidate.size() >= prefix.size() &&
            LocaleCompareText(static_cast<uint32_t>(localeID), candidate.substr(0, prefix.size()).c_str(),
                              prefix.c_str(), 0, true) == 0) {
          met = true;
          total += count(v);
        }
      }
      if (!met) allMet = false;
    } else if (stop.Find(word, index)) {
      continue;
    } else if (valueWords.Find(word, index)) {
      total += count(index);
    } else {
      allMet = false;
    }
    // A plain search stops at the first unmet word; an occurrence count keeps going so that later
    // words are still added.
    if (!allMet && !occurs) break;
  }
  return total;
}

}  // namespace

bool TDataCursor::TextSearch(uint16_t fieldNum, const std::string& fieldName, const char* searchWordBuffer,
                             int32_t searchWordBufferSize, const char* valueWordBuffer, int32_t valueWordBufferSize) {
  (void)fieldNum;
  // The empty text produces no words; the call only refreshes FTextParams.
  BuildTextWordList(fieldName, std::string(), false);  // loads the table's parameters
  // Working on a copy keeps the defaults out of FTextParams; stop words still come from the
  // table's parameters.
  TTextIndexParams params = FTextParams;
  if (FDataTable == nullptr) {
    params.SpaceChars = TDataEngine::GetDefaultTextIndexSpaceChars();
    params.IncludeChars = TDataEngine::GetDefaultTextIndexIncludeChars();
  }
  bool allMet = true;
  MatchWords(*this, params, FTable->GetLocaleID(), fieldName, searchWordBuffer, searchWordBufferSize, valueWordBuffer,
             valueWordBufferSize, false, allMet);
  // An empty search list leaves allMet true, so it matches every value.
  return allMet;
}

// Returns the summed occurrences of all matched search words; for "DATA BAS*" against "data base
// bases data" that is 2 + 1 + 1 = 4, if the value list counts DATA twice.
int32_t TDataCursor::TextOccurs(uint16_t fieldNum, const std::string& fieldName, const char* searchWordBuffer,
                                int32_t searchWordBufferSize, const char* valueWordBuffer,
                                int32_t valueWordBufferSize) {
  (void)fieldNum;
  // As in TextSearch, this call only loads the table's parameters.
  BuildTextWordList(fieldName, std::string(), false);
  TTextIndexParams params = FTextParams;
  if (FDataTable == nullptr) {
    params.SpaceChars = TDataEngine::GetDefaultTextIndexSpaceChars();
    params.IncludeChars = TDataEngine::GetDefaultTextIndexIncludeChars();
  }
  bool allMet = true;
  return MatchWords(*this, params, FTable->GetLocaleID(), fieldName, searchWordBuffer, searchWordBufferSize,
                    valueWordBuffer, valueWordBufferSize, true, allMet);
}

}  // namespace trelsa
