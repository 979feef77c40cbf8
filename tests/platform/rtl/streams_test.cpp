// Streams: memory and file streams, exact transfers that raise on short data, and copying.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/rtl/streams.h"
#include "tests/support/temp_dir.h"

using namespace rtl;

// The memory stream grows on write and leaves the position at the end. Read returns the count it
// moved, which is shorter only near the end: from position 6 of 11 bytes, asking for 16 gives 5.
TEST(MemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream stream;
  stream.WriteBuffer("hello world", 11);
  EXPECT_EQ(stream.GetSize(), 11);
  EXPECT_EQ(stream.GetPosition(), 11);
  stream.SetPosition(6);
  char buffer[16] = {};
  EXPECT_EQ(stream.Read(buffer, 16), 5);  // short only at the end
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(stream.Read(buffer, 1), 0);
  // Seek returns the new position. -5 from the end of 11 bytes is 6, and +2 from there is 8. -9
  // from 8 would be -1, so it raises EStreamError.
  EXPECT_EQ(stream.Seek(-5, soEnd), 6);
  EXPECT_EQ(stream.Seek(2, soCurrent), 8);
  EXPECT_THROW(stream.Seek(-9, soCurrent), EStreamError);

  stream.Seek(14, soBeginning);  // past the end: a write fills the gap with zeros
  stream.WriteBuffer("!", 1);
  // The one-byte write at 14 makes the size 15, and bytes 11 to 13 are zero-filled, so index 12
  // reads 0.
  EXPECT_EQ(stream.GetSize(), 15);
  EXPECT_EQ(stream.GetMemory()[12], 0);

  // Shrinking to 5 pulls the position back from 15 to the new end.
  stream.SetSize(5);
  EXPECT_EQ(stream.GetPosition(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.GetMemory()), 5), "hello");
  stream.Clear();
  EXPECT_EQ(stream.GetSize(), 0);
}

// ReadBuffer, unlike Read, raises EReadError when fewer bytes remain than asked for: here 3 remain
// from position 0 and 4 are asked.
TEST(MemoryStream, ReadBufferRaisesOnShortData) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  stream.SetPosition(0);
  char buffer[4];
  EXPECT_THROW(stream.ReadBuffer(buffer, 4), EReadError);
  stream.SetPosition(1);
  stream.ReadBuffer(buffer, 2);
  EXPECT_EQ(std::string(buffer, 2), "bc");
}

TEST(Stream, CopyFrom) {
  TMemoryStream source;
  std::string data(200000, '\0');
  // The bytes come from i * 7 truncated to char, so neighbouring bytes differ and a shifted copy
  // fails memcmp.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  source.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));

  // A count of 0 rewinds the source and copies it all. A positive count copies from the source's
  // current position.
  TMemoryStream whole;
  EXPECT_EQ(whole.CopyFrom(source, 0), 200000);  // 0: everything, from the start
  EXPECT_EQ(std::memcmp(whole.GetMemory(), data.data(), data.size()), 0);

  TMemoryStream part;
  source.SetPosition(100);
  EXPECT_EQ(part.CopyFrom(source, 10), 10);
  EXPECT_EQ(std::memcmp(part.GetMemory(), data.data() + 100, 10), 0);
  // From 199995 only 5 bytes remain, so a 10-byte copy raises EReadError like ReadBuffer.
  source.SetPosition(199995);
  EXPECT_THROW(part.CopyFrom(source, 10), EReadError);
}

// Each block destroys its TFileStream before the next one opens the same path.
TEST(FileStream, CreateWriteReopenRead) {
  testsupport::TempDir dir;
  std::string path = dir.File("data.bin");
  {
    TFileStream file(path, fmCreate);
    file.WriteBuffer("0123456789", 10);
    EXPECT_EQ(file.GetSize(), 10);
    // SetSize truncates the file and moves the position from 10 back to 6, as it does in memory.
    file.SetSize(6);
    EXPECT_EQ(file.GetPosition(), 6);
  }
  {
    TFileStream file(path, fmOpenRead);
    EXPECT_EQ(file.GetSize(), 6);
    char buffer[8] = {};
    file.Seek(2, soBeginning);
    // From offset 2 of a 6-byte file, Read returns 4.
    EXPECT_EQ(file.Read(buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 4), "2345");
    EXPECT_THROW(file.WriteBuffer("x", 1), EWriteError);  // opened for reading
  }
  TMemoryStream memory;
  memory.LoadFromFile(path);
  EXPECT_EQ(memory.GetSize(), 6);
  memory.SaveToFile(dir.File("copy.bin"));
  TFileStream copy(dir.File("copy.bin"), fmOpenReadWrite);
  EXPECT_EQ(copy.GetSize(), 6);
}

// A failed open raises EFOpenError, and its message begins with the quoted path followed by ". ".
TEST(FileStream, OpenErrorsNameTheFile) {
  testsupport::TempDir dir;
  std::string missing = dir.File("missing.bin");
  try {
    TFileStream file(missing, fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    // rfind with start 0 can only match at index 0, so comparing the result with 0 is a prefix
    // test.
    EXPECT_EQ(e.Message().rfind("Cannot open file \"" + missing + "\". ", 0), 0u);
  }
  // Opening a directory for reading also raises EFOpenError. Creating a file inside a directory
  // that does not exist raises EFCreateError instead.
  EXPECT_THROW(TFileStream(dir.Path().string(), fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(dir.File("no/such/dir.bin"), fmCreate), EFCreateError);
}
