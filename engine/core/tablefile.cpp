// Messages of the table-file errors and the in-memory file store.
#include "engine/core/tablefile.h"

#include <cstring>

namespace trelsa {

// Codes not listed fall to the generic text, whose one slot takes the table name that SlotTexts
// gives by default.
const char* TableErrorMessage(int code) {
  switch (code) {
    case TRELSA_HEADERCORRUPT: return "Header information corrupt in the table '%s'";
    case TRELSA_RECORDCORRUPT: return "Data record buffers corrupt in the table '%s'";
    case TRELSA_BLOBCORRUPT: return "BLOB block buffers corrupt in the table '%s'";
    case TRELSA_INDEXCORRUPT: return "Index page buffers corrupt in the table '%s'";
    case TRELSA_RECTOOBIG: return "Maximum record size exceeded in the table '%s'";
    case TRELSA_READERR: return "Error reading from the table or backup file '%s'";
    case TRELSA_WRITEERR: return "Error writing to the table or backup file '%s'";
    case TRELSA_TABLEFULL: return "The table '%s' is full and cannot contain any more data";
    case TRELSA_INDEXLIMIT:
      return "Maximum or minimum limits on the index page size, the number of indexes, or the number of "
             "fields in an index exceeded in the table '%s'";
    case TRELSA_FLDLIMIT: return "Maximum or minimum limits on number of fields exceeded in the table '%s'";
    case TRELSA_BLOBLIMIT: return "Too many BLOB fields or invalid BLOB block size specified for the table '%s'";
    case TRELSA_OUTOFRANGE: return "Invalid field number or name '%s' specified for the table '%s'";
    case TRELSA_PRIMARYEXISTS:
      return "A primary index is already defined for the table '%s' and cannot be added again";
    case TRELSA_INVALIDFLDTYPE: return "Invalid field definition specified for the field '%s' in the table '%s'";
    case TRELSA_INVALIDVCHKSTRUCT:
      return "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'";
    case TRELSA_NOINDEXNAME: return "The secondary index name is missing or not specified for the table '%s'";
    case TRELSA_INVALIDPASSWORD: return "Password provided for the table '%s' is invalid";
    case TRELSA_INVALIDINDEXNAME: return "Invalid secondary index name '%s' specified for the table '%s'";
    case TRELSA_INVALIDIDXDESC: return "Invalid field number '%s' specified in the index '%s' for the table '%s'";
    case TRELSA_INVALIDKEY: return "Invalid key size specified in the index '%s' for the table '%s'";
    case TRELSA_INDEXEXISTS: return "The secondary index '%s' already exists for the table '%s'";
    case TRELSA_INVALIDBLOBLEN: return "Invalid BLOB length in the table '%s'";
    case TRELSA_INVALIDFIELDNAME: return "Invalid or duplicate field name '%s' specified for the table '%s'";
    case TRELSA_NOTSUFFTABLERIGHTS: return "Insufficient rights to the table '%s', a password is required";
    case TRELSA_OLDVERSION: return "The table '%s' is not the correct version";
    case TRELSA_INVALIDTABLE: return "The table or backup file '%s' is not valid";
    case TRELSA_SEARCHCOLREQD: return "Invalid field '%s' specified for the index '%s' in the table '%s'";
    // These two messages have no slot, so the table name SlotTexts gives for them is dropped.
    case TRELSA_COMPRESSERR: return "Error compressing data";
    case TRELSA_UNCOMPRESSERR: return "Error uncompressing data";
    case TRELSA_CANNOTLOADLDDRV: return "The locale support for the table '%s' is not available or installed";
    default: return "Engine error in the table '%s'";
  }
}

namespace {

// Which names fill a message's slots, in order.
std::vector<std::string> SlotTexts(int code, const TErrorContext& c) {
  // Each list must follow the order of %s in the message of the same code; for example,
  // TRELSA_INVALIDIDXDESC reads field, index, table.
  switch (code) {
    case TRELSA_OUTOFRANGE:
    case TRELSA_INVALIDFLDTYPE:
    case TRELSA_INVALIDVCHKSTRUCT:
    case TRELSA_INVALIDFIELDNAME:
      return {c.FieldName, c.TableName};
    case TRELSA_INVALIDINDEXNAME:
    case TRELSA_INVALIDKEY:
    case TRELSA_INDEXEXISTS:
      return {c.IndexName, c.TableName};
    case TRELSA_INVALIDIDXDESC:
    case TRELSA_SEARCHCOLREQD:
      return {c.FieldName, c.IndexName, c.TableName};
    default:
      return {c.TableName};
  }
}

}  // namespace

void RaiseTableError(int code, const TErrorContext& context) {
  std::string format = TableErrorMessage(code);
  std::vector<std::string> slots = SlotTexts(code, context);
  std::string message;
  size_t next = 0;
  // Each %s takes the next slot. A %s beyond the slots is left empty, extra slots are dropped, and
  // a % not followed by s is copied as it is. For TRELSA_INVALIDKEY with index "ByName" and table
  // "Orders", the result is "Invalid key size specified in the index 'ByName' for the table
  // 'Orders'".
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      if (next < slots.size()) message += slots[next];
      ++next;
      ++i;
    } else {
      message += format[i];
    }
  }
  // The names go into the exception as well as the message, so a handler can read them without
  // parsing the text.
  throw ETableError(code, message, context.TableName, context.FieldName, context.IndexName);
}

// A shorter form for the errors whose only slot is the table name.
void RaiseTableError(int code, const std::string& tableName) {
  TErrorContext context;
  context.TableName = tableName;
  RaiseTableError(code, context);
}

bool TMemoryFileStore::ReadAt(int64_t offset, uint8_t* buffer, size_t size) const {
  // The offset is checked against the size before the subtraction, so the remaining count cannot
  // wrap. A read that ends exactly at the end of the file is allowed; a longer one returns false
  // without touching buffer.
  if (offset < 0 || static_cast<uint64_t>(offset) > FBytes.size() || FBytes.size() - offset < size) return false;
  // The copy is skipped for zero bytes, so buffer need not point anywhere then.
  if (size > 0) std::memcpy(buffer, FBytes.data() + offset, size);
  return true;
}

void TMemoryFileStore::WriteAt(int64_t offset, const uint8_t* buffer, size_t size) {
  if (offset < 0) throw rtl::Exception("negative file offset");
  size_t end = static_cast<size_t>(offset) + size;
  // Writing past the end grows the file and zero-fills any gap. A 10-byte file written with 4
  // bytes at offset 20 becomes 24 bytes, with bytes 10 to 19 zero.
  if (FBytes.size() < end) FBytes.resize(end, 0);
  if (size > 0) std::memcpy(FBytes.data() + offset, buffer, size);
}

void TMemoryFileStore::Truncate(int64_t size) {
  if (size < 0) throw rtl::Exception("negative file size");
  // A size above the current one extends the file with zeros rather than failing.
  FBytes.resize(static_cast<size_t>(size), 0);
}

}  // namespace trelsa
