// Fuzz entry point of the SQL parser, shared by the libFuzzer target and the corpus test that runs
// in every build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelsa {
class TDataDirectory;
}

namespace sqlfuzz {

// The input is a statement text. It is parsed (never prepared: preparing opens databases the text
// names); an engine error is an expected outcome, anything else escapes or aborts. A text that
// parses must parse again from the text the statement kept, to the same kind and parameters.
int FuzzSqlText(trelsa::TDataDirectory* directory, const uint8_t* data, size_t size);

}  // namespace sqlfuzz
