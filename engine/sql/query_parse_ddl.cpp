// Grammar of the table, index, maintenance and transaction statements: CREATE TABLE, CREATE INDEX,
// ALTER TABLE, the one-table statements (EMPTY ... DROP INDEX), EXPORT/IMPORT options and the
// transaction statements.
#include <charconv>
#include <cstdint>

#include "engine/core/expr/exprverifier.h"
#include "engine/foundation/engine.h"
#include "engine/sql/query.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// A new field node standing for a column name: a copy of the token's name without arguments.
TExpToken* CopyNameToken(const TExpToken* token) {
  // The new node takes only the name, literal, position and source object; arguments such as a
  // data type are not copied. The caller owns the returned node.
  auto* copy = new TExpToken();
  copy->SetTokenType(etFIELD);
  copy->SetTokenOperator(eoFIELD);
  copy->SetFieldName(token->GetFieldName());
  copy->SetTokenLiteral(token->GetTokenLiteral());
  copy->SetLine(token->GetLine());
  copy->SetColumn(token->GetColumn());
  copy->SetSourceObject(token->GetSourceObject());
  return copy;
}

}  // namespace

// ---- Columns ----

void TDataQuery::ParseColumnDefinition(TCreateField& field, bool typeRequired, bool newName) {
  TSQLParser& parser = Parser();
  TExpressionVerifier& verifier = Verifier();
  // The mark is set before the name is parsed. The literal is taken before the data type is read,
  // so it holds the column name only.
  parser.MarkExpression();
  TExpTokenTree token(parser.ParseExpression8(0));
  const std::string literal = parser.ExpressionAsString();
  verifier.CheckFieldTokenType(token.get());
  // The third argument lets the type be absent when it is not required; the field's type members
  // are only filled when a type was read.
  if (parser.ParseDataTypeExpression(token.get(), 0, !typeRequired)) {
    // The length, precision and scale are checked as the type routine checks a CAST's.
    for (size_t i = 1; i < token->ArgumentCount(); ++i)
      if (TExpToken* argument = token->GetArgumentExpToken(i)) verifier.VerifyExpression(argument, false, false);
    verifier.VerifyDataTypeToken(token.get());
    field.FDataType = token->GetDataType();
    field.FSubType = token->GetSubType();
    field.FLength = 0;
    field.FDecimals = 0;
    // For strings the stored length is one less than the token's data size, for example a size of
    // 21 gives a length of 20. Byte types keep the whole size, and BCD keeps only its decimals.
    if (field.FDataType == ftString)
      field.FLength = static_cast<uint16_t>(token->GetDataSize() - 1);
    else if (field.FDataType == ftBytes || field.FDataType == ftVarBytes)
      field.FLength = static_cast<uint16_t>(token->GetDataSize());
    else if (field.FDataType == ftBCD)
      field.FDecimals = token->GetDataDecimals();
  }
  // The second name of a REDEFINE goes into the New* members, leaving the column's current name
  // and tree in place.
  if (newName) {
    field.FNewExpressionLiteral = literal;
    field.FNewFieldName = token->GetFieldName();
    field.FNewExpressionTokens = std::move(token);
  } else {
    field.FExpressionLiteral = literal;
    field.FFieldName = token->GetFieldName();
    field.FExpressionTokens = std::move(token);
  }
}

// Returns the constant as text; nothing is evaluated. A string gives its content, while keywords
// and numbers give their literal. A sign is joined to the next literal, so "-" then "5" gives
// "-5".
std::string TDataQuery::ParseConstantValue(const char* expected) {
  TSQLParser& parser = Parser();
  std::string value;
  if (TokenIsOneOf({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID", "TRUE", "FALSE"})) {
    value = parser.TokenLiteralString();
  } else if (parser.GetToken() == tk::String) {
    value = parser.TokenAsString();
  } else if (parser.GetToken() == tk::Integer || parser.GetToken() == tk::Number) {
    value = parser.TokenLiteralString();
  } else if (parser.CheckToken('-') || parser.CheckToken('+')) {
    value = parser.TokenLiteralString();
    parser.NextToken();
    value += parser.TokenLiteralString();
  } else {
    parser.ExpectedExpressionError(expected);
  }
  // One NextToken serves every branch; in the sign branch it consumes the number after the sign.
  parser.NextToken();
  return value;
}

// The attributes are read in a fixed order, each at most once: DESCRIPTION, NOT NULL or NULLABLE,
// PRIMARY KEY or UNIQUE, DEFAULT, MIN, MAX, CHARCASE, COMPRESS. A word out of this order is left
// for the caller, whose next expected token then fails.
void TDataQuery::ParseColumnAttributes(TCreateField& field, bool keysAllowed) {
  TSQLParser& parser = Parser();
  if (SkipSymbol("DESCRIPTION")) {
    // The description is taken from the current token without a type check.
    field.FDescription = parser.TokenAsString();
    field.FDescriptionSet = true;
    parser.NextToken();
  }
  if (SkipSymbol("NOT")) {
    RequireSymbol("NULL");
    field.FRequired = true;
    field.FRequiredSet = true;
  } else if (SkipSymbol("NULLABLE")) {
    field.FRequired = false;
    field.FRequiredSet = true;
  }
  if (parser.CheckTokenSymbol("PRIMARY") || parser.CheckTokenSymbol("UNIQUE")) {
    // ALTER TABLE has no place for a column's index: it would be dropped unseen.
    if (!keysAllowed) parser.InvalidExpressionError(false);
    const bool unique = parser.CheckTokenSymbol("UNIQUE");
    // The index definition is created while PRIMARY or UNIQUE is still current, so its position
    // points at that word.
    TCreateIndex& index = NewIndexDefinition(true);
    parser.NextToken();
    if (!unique) RequireSymbol("KEY");
    index.FUnique = unique;
    // A UNIQUE column index is named after the column; a primary key's name is left as the index's
    // default.
    if (unique) index.FIndexName = field.FFieldName;
    auto column = std::make_unique<TCreateIndexField>(this);
    column->FFieldName = field.FFieldName;
    column->FExpressionLiteral = field.FExpressionLiteral;
    // The index column gets its own copy of the name token because the field keeps ownership of
    // its tree.
    column->FExpressionTokens.reset(CopyNameToken(field.FExpressionTokens.get()));
    index.FFieldsList.push_back(std::move(column));
  }
  if (SkipSymbol("DEFAULT")) {
    field.FDefaultValue = ParseConstantValue("default expression");
    field.FDefaultValueSet = true;
  }
  if (SkipSymbol("MIN") || SkipSymbol("MINIMUM")) {
    field.FMinimumValue = ParseConstantValue("minimum expression");
    field.FMinimumValueSet = true;
  }
  if (SkipSymbol("MAX") || SkipSymbol("MAXIMUM")) {
    field.FMaximumValue = ParseConstantValue("maximum expression");
    field.FMaximumValueSet = true;
  }
  if (SkipSymbol("CHARCASE")) {
    // UPPER is stored as 2, LOWER as 1 and NOCHANGE as 0.
    if (parser.CheckTokenSymbol("UPPER"))
      field.FCharCase = 2;
    else if (parser.CheckTokenSymbol("LOWER"))
      field.FCharCase = 1;
    else if (parser.CheckTokenSymbol("NOCHANGE"))
      field.FCharCase = 0;
    else
      parser.ExpectedExpressionError("UPPER, LOWER, or NOCHANGE");
    parser.NextToken();
    field.FCharCaseSet = true;
  }
  if (SkipSymbol("COMPRESS")) {
    // The 0..255 range makes the narrowing to uint8_t exact.
    field.FCompression = static_cast<uint8_t>(ParseIntegerToken(0, 255));
    field.FCompressionSet = true;
  }
}

// ---- Indexes ----

TCreateIndex& TDataQuery::NewIndexDefinition(bool atCurrentToken) {
  // The definition is owned by FCreateIndexes through a unique_ptr. The returned reference
  // therefore stays valid when later definitions make the vector grow.
  auto index = std::make_unique<TCreateIndex>(this);
  if (atCurrentToken) {
    // The current token's line and column are recorded so later errors about this index can point
    // at it.
    index->FLine = Parser().MarkCurrentToken().Line;
    index->FColumn = Parser().GetCurColumn();
  }
  FCreateIndexes.push_back(std::move(index));
  return *FCreateIndexes.back();
}

void TDataQuery::ParseIndexFlags(TCreateIndex& index) {
  // UNIQUE must come before NOCASE; a NOCASE UNIQUE order leaves UNIQUE unread.
  if (SkipSymbol("UNIQUE")) index.FUnique = true;
  if (SkipSymbol("NOCASE")) index.FCaseInsensitive = true;
}

void TDataQuery::ParseIndexColumn(TCreateIndex& index) {
  TSQLParser& parser = Parser();
  auto column = std::make_unique<TCreateIndexField>(this);
  parser.MarkExpression();
  TExpTokenTree token(parser.ParseExpression8(0));
  // When neither direction word follows, FDescending keeps the value the column starts with.
  if (SkipSymbol("ASC") || SkipSymbol("ASCENDING")) {
    column->FDescending = false;
  } else if (SkipSymbol("DESC") || SkipSymbol("DESCENDING")) {
    column->FDescending = true;
  }
  column->FExpressionLiteral = parser.ExpressionAsString();
  Verifier().CheckFieldTokenType(token.get());
  column->FFieldName = token->GetFieldName();
  column->FExpressionTokens = std::move(token);
  index.FFieldsList.push_back(std::move(column));
}

void TDataQuery::ParseIndexColumns(TCreateIndex& index) {
  TSQLParser& parser = Parser();
  // The parentheses are required and must hold at least one column; commas separate the columns.
  parser.ErrorIfNotSkipToken('(');
  do {
    ParseIndexColumn(index);
  } while (parser.SkipToken(','));
  parser.ErrorIfNotSkipToken(')');
}

void TDataQuery::ParseIndexCompression(TCreateIndex& index) {
  TSQLParser& parser = Parser();
  if (!SkipSymbol("COMPRESS")) return;
  // NONE is stored as 0, DUPBYTE as 1, TRAILBYTE as 2 and FULL as 3.
  if (parser.CheckTokenSymbol("FULL"))
    index.FCompressionLevel = 3;
  else if (parser.CheckTokenSymbol("DUPBYTE"))
    index.FCompressionLevel = 1;
  else if (parser.CheckTokenSymbol("TRAILBYTE"))
    index.FCompressionLevel = 2;
  else if (parser.CheckTokenSymbol("NONE"))
    index.FCompressionLevel = 0;
  else
    parser.ExpectedExpressionError("FULL, DUPBYTE, TRAILBYTE, or NONE");
  parser.NextToken();
}

void TDataQuery::ParseNoKeyStats(TCreateIndex& index) {
  if (SkipSymbol("NOKEYSTATS")) index.FNoKeyStats = true;
}

// [CONSTRAINT name] [UNIQUE] [NOCASE] PRIMARY KEY (columns) [COMPRESS ...] [NOKEYSTATS]
void TDataQuery::ParsePrimaryKeyConstraint(TCreateIndex& index) {
  TSQLParser& parser = Parser();
  if (SkipSymbol("CONSTRAINT")) parser.NextToken();  // the constraint's name is not kept
  // Flags come before PRIMARY KEY, so "UNIQUE PRIMARY KEY (a)" sets FUnique.
  ParseIndexFlags(index);
  RequireSymbol("PRIMARY");
  RequireSymbol("KEY");
  ParseIndexColumns(index);
  ParseIndexCompression(index);
  ParseNoKeyStats(index);
}

// ---- Table options ----

void TDataQuery::ParseLocale() {
  // Takes either LOCALE CODE followed by a number, or a locale constant given as a symbol; both
  // forms are checked against the engine before FLocaleID is set.
  TSQLParser& parser = Parser();
  if (SkipSymbol("CODE")) {
    if (parser.GetToken() != tk::Integer) parser.ExpectedExpressionError("locale code");
    const TTokenMark mark = parser.MarkCurrentToken();
    // The code starts at -1, so a literal that from_chars cannot read stays negative and is
    // refused. Values above INT32_MAX are refused before the cast.
    int64_t code = -1;
    const std::string& text = mark.Literal;
    std::from_chars(text.data(), text.data() + text.size(), code);
    if (code < 0 || code > INT32_MAX || !TDataEngine::IsValidLocale(static_cast<int32_t>(code)))
      parser.ExpectedExpressionError("locale code");
    FLocaleID = static_cast<int32_t>(code);
    parser.NextToken();
  } else {
    if (!parser.TokenIsSymbol() || !TDataEngine::IsValidLocaleConstant(parser.TokenAsString()))
      parser.ExpectedExpressionError("locale constant");
    FLocaleID = TDataEngine::ConvertLocaleConstantToID(parser.TokenAsString());
    parser.NextToken();
  }
  FLocaleIDSet = true;
}

void TDataQuery::ParseEncrypted() {
  TSQLParser& parser = Parser();
  RequireSymbol("WITH");
  if (parser.GetToken() != tk::String) parser.ExpectedExpressionError("String");
  FEncryptionPassword = parser.TokenAsString();
  // An empty password still counts as set but turns encryption off, so "ENCRYPTED WITH ''" removes
  // encryption.
  FEncrypted = !FEncryptionPassword.empty();
  FEncryptedSet = true;
  parser.NextToken();
}

// Every option is optional, but they must come in this order; a later option written first stops
// the reading, and the statement end then fails.
void TDataQuery::ParseCreateTableOptions() {
  TSQLParser& parser = Parser();
  if (SkipSymbol("TEXT")) {
    RequireSymbol("INDEX");
    FCreateTextIndex = std::make_unique<TCreateIndex>(this);
    FCreateTextIndex->FTextIndex = true;
    parser.ErrorIfNotSkipToken('(');
    // "TEXT INDEX ()" is accepted with no columns.
    if (!parser.SkipToken(')')) {
      do {
        ParseIndexColumn(*FCreateTextIndex);
      } while (parser.SkipToken(','));
      parser.ErrorIfNotSkipToken(')');
    }
    if (SkipSymbol("STOP")) {
      RequireSymbol("WORDS");
      TExpTokenTree words(parser.ParseExpression5(0));
      const std::string text = EvaluateConstantText(words.get());
      // A new word list replaces the previous one. The text is split at single blanks and empty
      // pieces are dropped: for "a  b", "a" is added, the second blank adds nothing, then "b" is
      // added, and from becomes 5, which is past the size of 4, so the loop ends.
      FStopWords->Clear();
      size_t from = 0;
      while (from <= text.size()) {
        size_t blank = text.find(' ', from);
        if (blank == std::string::npos) blank = text.size();
        if (blank > from) FStopWords->Add(text.substr(from, blank - from));
        from = blank + 1;
      }
      FStopWordsSet = true;
    }
    if (SkipSymbol("SPACE")) {
      RequireSymbol("CHARS");
      TExpTokenTree chars(parser.ParseExpression5(0));
      // The set of characters is replaced, not merged. Each byte of the text sets its own bit, and
      // a repeated byte sets the same bit again.
      FSpaceChars.reset();
      for (unsigned char c : EvaluateConstantText(chars.get())) FSpaceChars.set(c);
      FSpaceCharsSet = true;
    }
    if (SkipSymbol("INCLUDE")) {
      RequireSymbol("CHARS");
      TExpTokenTree chars(parser.ParseExpression5(0));
      FIncludeChars.reset();
      for (unsigned char c : EvaluateConstantText(chars.get())) FIncludeChars.set(c);
      FIncludeCharsSet = true;
    }
  }
  if (SkipSymbol("DESCRIPTION")) {
    FDescription = parser.TokenAsString();
    FDescriptionSet = true;
    parser.NextToken();
  }
  if (SkipSymbol("INDEX")) {
    RequireSymbol("PAGE");
    RequireSymbol("SIZE");
    FIndexPageSize = static_cast<int32_t>(ParseIntegerToken(0, INT32_MAX));
    FIndexPageSizeSet = true;
  }
  if (SkipSymbol("BLOB")) {
    RequireSymbol("BLOCK");
    RequireSymbol("SIZE");
    FBlobBlockSize = static_cast<int32_t>(ParseIntegerToken(0, INT32_MAX));
    FBlobBlockSizeSet = true;
  }
  if (SkipSymbol("LOCALE")) ParseLocale();
  if (SkipSymbol("ENCRYPTED")) ParseEncrypted();
  // USER MAJOR VERSION and USER MINOR VERSION may each appear in either order, at most two clauses
  // in all. The same kind given twice keeps the second value.
  for (int i = 0; i < 2; ++i) {
    if (!SkipSymbol("USER")) break;
    const bool major = parser.CheckTokenSymbol("MAJOR");
    if (!major && !parser.CheckTokenSymbol("MINOR")) parser.ExpectedExpressionError("MAJOR or MINOR");
    parser.NextToken();
    RequireSymbol("VERSION");
    const uint16_t version = static_cast<uint16_t>(ParseIntegerToken(0, UINT16_MAX));
    if (major) {
      FUserMajorVersion = version;
      FUserMajorVersionSet = true;
    } else {
      FUserMinorVersion = version;
      FUserMinorVersionSet = true;
    }
  }
  if (SkipSymbol("LAST")) {
    RequireSymbol("AUTOINC");
    // Setting the last autoinc value counts as a structure change, which other options do not
    // mark.
    FLastAutoInc = static_cast<int32_t>(ParseIntegerToken(0, INT32_MAX));
    FStructureAltered = true;
  }
}

void TDataQuery::ParseAlterTableOptions() {
  // ALTER TABLE takes every CREATE TABLE option, with NOBACKUP allowed only last.
  ParseCreateTableOptions();
  if (SkipSymbol("NOBACKUP")) FNoBackups = true;
}

// ---- CREATE TABLE ----

void TDataQuery::ParseCreateTable() {
  // In "CREATE TABLE t (a INTEGER, b CHAR(10), PRIMARY KEY (a))", column a is read and its comma
  // skipped, then b and its comma. PRIMARY then ends the column loop, the key constraint is read,
  // and ")" is required after any options.
  TSQLParser& parser = Parser();
  ParseIfNotExists();
  FResultTableName = ParseTableName();
  parser.ErrorIfNotSkipToken('(');
  while (!parser.CheckToken(')') &&
         !TokenIsOneOf({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION", "BLOB", "LOCALE",
                        "ENCRYPTED", "USER"})) {
    FCreateFields.push_back(std::make_unique<TCreateField>(this));
    TCreateField& field = *FCreateFields.back();
    ParseColumnDefinition(field, true, false);
    // A comma right after the type means the column has no attributes.
    if (!parser.CheckToken(',')) ParseColumnAttributes(field, true);
    if (!parser.SkipToken(',')) break;
  }
  // Only one table-level key constraint can follow the columns.
  if (TokenIsOneOf({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) ParsePrimaryKeyConstraint(NewIndexDefinition(true));
  // The table options are read inside the parentheses, before the closing ")".
  ParseCreateTableOptions();
  parser.ErrorIfNotSkipToken(')');
  ParseStatementEnd();
}

// ---- CREATE INDEX ----

void TDataQuery::ParseCreateIndex() {
  TSQLParser& parser = Parser();
  // The flags already met in ParseQueryBody seed the index; any flag still current is read next.
  TCreateIndex& index = NewIndexDefinition(true);
  index.FUnique = FUniqueIndex;
  index.FCaseInsensitive = FNoCaseIndex;
  ParseIndexFlags(index);
  // INDEX is still ahead only when a flag word was consumed by ParseQueryBody; for a plain CREATE
  // INDEX it was consumed there.
  if (index.FUnique || index.FCaseInsensitive) RequireSymbol("INDEX");
  ParseIfNotExists();
  if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("index name");
  index.FIndexName = parser.TokenAsString();
  parser.NextToken();
  RequireSymbol("ON");
  FResultTableName = ParseTableName();
  ParseIndexColumns(index);
  ParseIndexCompression(index);
  ParseNoKeyStats(index);
  ParseStatementEnd();
}

// ---- ALTER TABLE ----

void TDataQuery::ParseAlterTable() {
  TSQLParser& parser = Parser();
  // Items are ADD, REDEFINE or DROP, separated by commas. The loop stops at the first token that
  // is none of these, and the table options follow.
  ParseIfExists();
  FResultTableName = ParseTableName();
  while (TokenIsOneOf({"ADD", "REDEFINE", "DROP"})) {
    const bool add = parser.CheckTokenSymbol("ADD");
    const bool drop = parser.CheckTokenSymbol("DROP");
    parser.NextToken();
    // DROP treats only CONSTRAINT and PRIMARY as a key, so "DROP UNIQUE" is read as a column named
    // UNIQUE.
    const bool keyItem = drop ? TokenIsOneOf({"CONSTRAINT", "PRIMARY"})
                              : TokenIsOneOf({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"});
    if (keyItem) {
      TCreateIndex& index = NewIndexDefinition(true);
      if (drop) {
        index.FDropIndex = true;
        // The constraint's name is skipped, not kept.
        if (SkipSymbol("CONSTRAINT")) parser.NextToken();
        RequireSymbol("PRIMARY");
        RequireSymbol("KEY");
      } else {
        (add ? index.FAddIndex : index.FRedefineIndex) = true;
        ParsePrimaryKeyConstraint(index);
      }
    } else if (drop) {
      // COLUMN is optional. A dropped column needs no type and takes no attributes.
      SkipSymbol("COLUMN");
      FCreateFields.push_back(std::make_unique<TCreateField>(this));
      TCreateField& field = *FCreateFields.back();
      field.FDropField = true;
      if (SkipSymbol("IF")) {
        RequireSymbol("EXISTS");
        field.FOnlyIfExists = true;
      }
      ParseColumnDefinition(field, false, false);
    } else {
      SkipSymbol("COLUMN");
      FCreateFields.push_back(std::make_unique<TCreateField>(this));
      TCreateField& field = *FCreateFields.back();
      (add ? field.FAddField : field.FRedefineField) = true;
      if (SkipSymbol("IF")) {
        if (add) {
          RequireSymbol("NOT");
          RequireSymbol("EXISTS");
          field.FOnlyIfNotExists = true;
        } else {
          RequireSymbol("EXISTS");
          field.FOnlyIfExists = true;
        }
      }
      // ADD requires a type; REDEFINE may leave the type unchanged.
      ParseColumnDefinition(field, add, false);
      // REDEFINE a b [type]: a second name renames the column. PRIMARY and UNIQUE are no names:
      // they are refused below like any index of a column in ALTER TABLE.
      if (!add && parser.GetToken() != tk::End && !parser.CheckToken(';') && !parser.CheckToken(',') &&
          !TokenIsOneOf({"AT", "DESCRIPTION", "NOT", "NULLABLE", "DEFAULT", "MIN", "MINIMUM", "MAX", "MAXIMUM",
                         "CHARCASE", "COMPRESS", "TEXT", "STOP", "SPACE", "INCLUDE", "INDEX", "BLOB", "LOCALE",
                         "ENCRYPTED", "USER", "LAST", "NOBACKUP", "PRIMARY", "UNIQUE"}))
        ParseColumnDefinition(field, false, true);
      // A comma right after the definition means there is no AT position and no attributes.
      if (!parser.CheckToken(',')) {
        if (SkipSymbol("AT")) {
          // The AT position must fit uint16_t.
          field.FAtPos = static_cast<uint16_t>(ParseIntegerToken(0, UINT16_MAX));
          field.FAtPosSet = true;
        }
        // keysAllowed is false here, so PRIMARY or UNIQUE on an ALTER column is reported.
        ParseColumnAttributes(field, false);
      }
    }
    if (!parser.SkipToken(',')) break;
  }
  ParseAlterTableOptions();
  ParseStatementEnd();
}

// ---- The one-table statements ----

std::string TDataQuery::ParseCharConstant() {
  // Accepts only a constant of plain string type; a NULL constant gives an empty string.
  TExpTokenTree token(Parser().ParseExpression8(0));
  TExpressionVerifier& verifier = Verifier();
  verifier.CheckConstantTokenType(token.get());
  verifier.CheckTypes(token.get(), TDataTypeSet{ftype::String}, TSubTypeSet{fsub::Plain}, false);
  return token->GetIsNull() ? std::string() : token->StringValue();
}

// DELIMITER, WITH HEADERS, COLUMNS, DATE, TIME and DECIMAL are each optional but must come in this
// order.
void TDataQuery::ParseTransferOptions() {
  TSQLParser& parser = Parser();
  if (SkipSymbol("DELIMITER")) {
    const std::string text = ParseCharConstant();
    // Only the first character is kept; an empty constant gives '\0'.
    FDelimiter = text.empty() ? '\0' : text[0];
  }
  if (SkipSymbol("WITH")) {
    RequireSymbol("HEADERS");
    FHeaders = true;
  }
  if (SkipSymbol("COLUMNS")) {
    parser.ErrorIfNotSkipToken('(');
    // The column list is created on first use and then appended to.
    if (!FFields) FFields = std::make_unique<rtl::TStringList>();
    do {
      if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("column name");
      FFields->Add(parser.TokenAsString());
      parser.NextToken();
    } while (parser.SkipToken(','));
    parser.ErrorIfNotSkipToken(')');
  }
  if (SkipSymbol("DATE")) {
    if (parser.GetToken() != tk::String) parser.ExpectedExpressionError("date format string");
    FDateFormat = parser.TokenAsString();
    parser.NextToken();
  }
  if (SkipSymbol("TIME")) {
    if (parser.GetToken() != tk::String) parser.ExpectedExpressionError("time format string");
    FTimeFormat = parser.TokenAsString();
    parser.NextToken();
  }
  if (SkipSymbol("DECIMAL")) {
    const std::string text = ParseCharConstant();
    FDecSeparator = text.empty() ? '\0' : text[0];
  }
}

void TDataQuery::ParseOneTableStatement() {
  TSQLParser& parser = Parser();
  ParseIfExists();
  FResultTableName = ParseTableName();
  switch (FQueryType) {
    case skOptimizeTable:
      // The index name is cleared first, so without ON no earlier name stays for the optimization.
      FResultIndexName.clear();
      if (SkipSymbol("ON")) {
        if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("index name");
        FResultIndexName = parser.TokenAsString();
        parser.NextToken();
      }
      if (SkipSymbol("NOBACKUP")) FNoBackups = true;
      break;
    case skExportTable:
    case skImportTable:
      if (SkipSymbol("EXCLUSIVE")) FResultExclusive = true;
      RequireSymbol(FQueryType == skExportTable ? "TO" : "FROM");
      // A path with delimiters or blanks is written as a quoted or bracketed name.
      if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("file name");
      FResultFile = parser.TokenAsString();
      parser.NextToken();
      ParseTransferOptions();
      break;
    case skRepairTable:
      if (SkipSymbol("FORCEINDEXREBUILD")) FForceIndexRebuild = true;
      break;
    case skRenameTable:
      RequireSymbol("TO");
      FNewResultTableName = ParseTableName();
      break;
    case skDropIndex:
      // A "." after the table name introduces the index name; without it, FResultIndexName is left
      // as it was.
      if (parser.SkipToken('.')) {
        if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("index name");
        FResultIndexName = parser.TokenAsString();
        parser.NextToken();
      }
      break;
    default:
      break;
  }
  ParseStatementEnd();
}

// ---- Transactions ----

void TDataQuery::ParseStartTransaction() {
  TSQLParser& parser = Parser();
  if (SkipSymbol("WITH")) {
    // The list is cleared before the WITH tables are added, so it holds only this statement's
    // tables.
    if (!FTransactionTables) FTransactionTables = std::make_unique<rtl::TStringList>();
    FTransactionTables->Clear();
    do {
      FTransactionTables->Add(ParseTableName());
    } while (parser.SkipToken(','));
  }
  ParseStatementEnd();
}

void TDataQuery::ParseRollback() {
  // WORK is optional.
  SkipSymbol("WORK");
  ParseStatementEnd();
}

void TDataQuery::ParseCommit() {
  SkipSymbol("WORK");
  // FLUSH after COMMIT [WORK] sets the same flag that COMMIT FLUSH sets in INSERT, UPDATE and
  // DELETE.
  if (SkipSymbol("FLUSH")) FCommitFlush = true;
  ParseStatementEnd();
}

}  // namespace trelsa
