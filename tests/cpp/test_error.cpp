/*
 * Tests the error kinds, the file helpers and the YAML writer. Each TessikError kind prefixes its
 * text with a fixed label. read_file and read_text_file report missing paths, directories and
 * non-UTF-8 content as IoError with the path quoted, and write_file_atomic replaces existing
 * content. The YAML checks cover string quoting and float spelling.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/yaml_writer.h"
#include "core/file_io.h"

using tessik_core::TessikError;

TEST(TessikError, MessagesCarryTheVariantPrefix) {
  struct Case {
    TessikError error;
    const char* message;
  } cases[] = {
      {TessikError::gds("bad"), "GDS file error: bad"},
      {TessikError::io("No such file"), "IO error: No such file"},
      {TessikError::metadata("x"), "Failed to parse metadata: x"},
      {TessikError::cell_not_found("No cells found in GDS"),
       "Cell not found: No cells found in GDS"},
      {TessikError::serialization("s"), "Serialization error: s"},
      {TessikError::parse("p"), "Parse error: p"},
  };
  // message() joins the kind's label and the given text with ': '.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(FileIo, MissingFileIsAnIoErrorAndAtomicWriteRoundTrips) {
  auto missing = tessik_core::read_file("/nonexistent/dir/file.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, TessikError::Kind::IoError);
  EXPECT_NE(missing.error().text.find("No such file"), std::string::npos);

  std::string path = testing::TempDir() + "/tessik_atomic.txt";
  ASSERT_TRUE(tessik_core::write_file_atomic(path, "first").ok());
  // The second write to the same path must replace the first content, not append to it.
  ASSERT_TRUE(tessik_core::write_file_atomic(path, "second").ok());
  EXPECT_EQ(tessik_core::read_file(path).value(), "second");
  auto unwritable = tessik_core::write_file_atomic("/nonexistent/dir/out.txt", "x");
  ASSERT_FALSE(unwritable.ok());
  // The text quotes the path and ends with the operating system's message and error number.
  EXPECT_EQ(unwritable.error().text,
            "cannot write '/nonexistent/dir/out.txt': No such file or directory (os error 2)");
}

TEST(FileIo, TextFilesNameThemselvesInTheirErrors) {
  const std::string dir = testing::TempDir();
  struct Case {
    std::string path;
    const char* bytes;  // nullptr: no file
    std::string error;
  } cases[] = {
      {dir + "/tessik_missing.txt", nullptr,
       "cannot read '" + dir + "/tessik_missing.txt': No such file or directory (os error 2)"},
      {dir, nullptr, "cannot read '" + dir + "': Is a directory (os error 21)"},
      {dir + "/tessik_latin1.txt", "caf\xe9",
       "'" + dir + "/tessik_latin1.txt' is not UTF-8 text: stream did not contain valid UTF-8 " +
           "at byte 3"},
      // A path that is not UTF-8 itself is shown with U+FFFD.
      {dir + "/tessik_\xff.txt", nullptr,
       "cannot read '" + dir + "/tessik_\xEF\xBF\xBD.txt': No such file or directory (os error 2)"},
  };
  // Only cases with bytes get a file written; the others read a missing path or the directory
  // itself. 'caf' plus a lone 0xE9 byte breaks UTF-8 at byte offset 3.
  for (const Case& c : cases) {
    if (c.bytes) {
      ASSERT_TRUE(tessik_core::write_file_atomic(c.path, c.bytes).ok());
    }
    auto read = tessik_core::read_text_file(c.path);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error().kind, TessikError::Kind::IoError);
    EXPECT_EQ(read.error().text, c.error);
  }
  const std::string good = dir + "/tessik_utf8.txt";
  ASSERT_TRUE(tessik_core::write_file_atomic(good, "caf\xc3\xa9").ok());
  // Valid UTF-8 reads back byte for byte.
  EXPECT_EQ(tessik_core::read_text_file(good)->view(), "caf\xc3\xa9");
}

// Each string is written as both key and value; those that would read as numbers, booleans, null,
// empty text or special floats come out single-quoted, while 'plain' and 'a,b' stay plain.
TEST(YamlWriter, QuotesScalarsThatWouldReadAsOtherTypes) {
  pl_netlist::YamlWriter w;
  w.begin_map();
  for (const char* s : {"1", "-2.5", "true", "null", "", "1e5", "0x1F", ".inf", "plain", "a,b"}) {
    w.str(s);
    w.str(s);
  }
  w.end_map();
  std::string out, err;
  ASSERT_TRUE(w.finish(out, err)) << err;
  EXPECT_EQ(out,
            "'1': '1'\n'-2.5': '-2.5'\n'true': 'true'\n'null': 'null'\n'': ''\n'1e5': '1e5'\n"
            "'0x1F': '0x1F'\n'.inf': '.inf'\nplain: plain\na,b: a,b\n");
}

TEST(YamlWriter, FloatsReadBackAsFloats) {
  EXPECT_EQ(pl_netlist::yaml_float_text(1.0), "1.0");
  EXPECT_EQ(pl_netlist::yaml_float_text(0.5), "0.5");
  // to_chars gives '1e+20', and '.0' is added to the mantissa only.
  EXPECT_EQ(pl_netlist::yaml_float_text(1e20), "1.0e+20");
  EXPECT_EQ(pl_netlist::yaml_float_text(-1.0 / 0.0), "-.inf");
}
