// libFuzzer target: bytes through the rich-text reader of the report viewer.
#include "tests/app/ui/rtffuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) { return rtffuzz::FuzzRtfText(Data, Size); }
