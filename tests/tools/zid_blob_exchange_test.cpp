// Compressed BLOB fields through the zid tool, as real processes:
// `zid create-table` takes a BLOB field's compression (NAME:TYPE:ALGORITHM:MODE)
// and `zid schema` shows it; `zid import` and `zid export` carry BLOB values
// in hexadecimal and memo texts, so that a table of large PPM-compressed
// values goes out to CSV and back byte for byte, through `zid check` and
// `zid repair` as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "zid_file_fixture.h"

namespace zid {
namespace {

// Values the big round trip imports: ZID_BLOB_CSV_VALUES (1000 for the
// full run, several minutes on two cores: PPM codes random bytes at about
// 2 MB/s and every value goes through it several times), else this many.
constexpr int kDefaultValueCount = 30;
constexpr size_t kLargestValue = 300 * 1024;

class ZidBlobExchangeTest : public test::ZidFileTest {
 protected:
  ZidBlobExchangeTest() : ZidFileTest("b.zid") {}
};

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A CSV field as the export writes a value: quoted when it holds a comma, a
// quote or a line break, or starts or ends with a space.
std::string CsvField(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos && v.front() != ' ' && v.back() != ' ') return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// n bytes of one of several kinds: words (what PPM is made for), random
// bytes, long runs, and text with every byte value in it.
std::string Photo(size_t n, std::mt19937& rng) {
  static const char* const words[] = {"fila ", "caixa ", "senha ", "atendimento ", "balcão ", "prioridade ", "\n"};
  std::string v;
  v.reserve(n);
  switch (rng() % 4) {
    case 0:
      while (v.size() < n) v += words[rng() % 7];
      break;
    case 1:
      while (v.size() < n) v += static_cast<char>(rng());
      break;
    case 2:
      while (v.size() < n) v.append(rng() % 5000 + 1, static_cast<char>(rng() % 3));
      break;
    default:
      while (v.size() < n) v += rng() % 8 ? static_cast<char>('a' + v.size() % 23) : static_cast<char>(rng());
  }
  v.resize(n);
  return v;
}

// A memo text of about n bytes in UTF-8, every character one that
// Windows-1252 holds, with what CSV must quote.
std::string Memo(size_t n, std::mt19937& rng) {
  static const char* const pieces[] = {"Atendimento ", "ação ", "€ 12,50 ", "\"aspas\" ", "linha\r\n",
                                       "fim\n",        " ",     "Œuvre ",   "café; "};
  std::string v;
  while (v.size() < n) v += pieces[rng() % 9];
  return v;
}

// A wide memo's text: characters beyond Windows-1252 and beyond the basic
// plane (UTF-16 surrogate pairs) as well.
std::string WideMemo(size_t n, std::mt19937& rng) {
  static const char* const pieces[] = {"Ω ", "жёлтый ", "日本語 ", "😀 ", "plain ", "a,b "};
  std::string v;
  while (v.size() < n) v += pieces[rng() % 6];
  return v;
}

TEST_F(ZidBlobExchangeTest, CreateTableTakesABlobFieldsCompressionAndSchemaShowsIt) {
  const auto r = Zid({"create-table", file_, "T", "Id:INTEGER", "Photo:BLOB:PPM:6", "Doc:MEMO:ZLIB:9",
                      "Texto:WIDEMEMO:BZIP:1:required", "Plain:BLOB", "Note:MEMO"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto schema = Zid({"schema", file_, "T"});
  ASSERT_EQ(schema.exitCode, 0) << schema.err;
  EXPECT_EQ(schema.out.substr(0, schema.out.find("constraint")),
            "Id\tINTEGER\t0\n"
            "Photo\tBLOB\t0\tPPM:6\n"
            "Doc\tMEMO\t0\tZLIB:9\n"
            "Texto\tWIDEMEMO\t0\tBZIP:1\n"
            "Plain\tBLOB\t0\n"
            "Note\tMEMO\t0\n");
  EXPECT_NE(schema.out.find("not null\tTexto\n"), std::string::npos) << schema.out;

  const std::vector<std::string> wrong = {"A:BLOB:LZMA:6",   "A:BLOB:NONE:6",     "A:BLOB:PPM:0",
                                          "A:BLOB:PPM:10",   "A:BLOB:PPM:x",      "A:BLOB:PPM",
                                          "A:INTEGER:PPM:6", "A:STRING:10:PPM:6", "A:BLOB:PPM:6:9"};
  for (const std::string& field : wrong) {
    const auto bad = Zid({"create-table", file_, "U", field});
    EXPECT_EQ(bad.exitCode, 2) << field;
    EXPECT_NE(bad.err.find("zid create-table: "), std::string::npos) << bad.err;
  }
  EXPECT_EQ(Zid({"tables", file_}).out, "T\n");
}

// What cannot be a BLOB field's value stops the import and says where.
TEST_F(ZidBlobExchangeTest, ABadBlobOrMemoValueImportsNothingAndSaysWhere) {
  ASSERT_EQ(Zid({"create-table", file_, "T", "Photo:BLOB:PPM:6", "Nota:MEMO", "Texto:WIDEMEMO"}).exitCode, 0);
  struct Case {
    std::string csv, error;
  };
  const std::vector<Case> cases = {
      {"Photo\r\n0a0b\r\n0a0g\r\n", "line 3, field Photo: the value is not bytes in hexadecimal"},
      {"Photo\r\nabc\r\n", "line 2, field Photo: the value is not bytes in hexadecimal"},
      {"Nota\r\nok\r\n\"Ω\"\r\n", "line 3, field Nota: the text has characters that Windows-1252 cannot hold"},
      {"Texto\r\n\xC3\x28\r\n", "line 2, field Texto: the text is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    const auto r = Zid({"import", file_, "T", Write("bad.csv", c.csv)});
    EXPECT_EQ(r.exitCode, 1) << c.csv;
    EXPECT_EQ(r.err, "Error: " + c.error + "; nothing was imported\n") << c.csv;
  }
  // "0x" first reads as well; an empty value is NULL.
  ASSERT_EQ(Zid({"import", file_, "T", Write("ok.csv", "Photo,Nota,Texto\r\n0x00FF,\"\",Ω😀\r\n")}).exitCode, 0);
  const auto out = Zid({"export", file_, "T", dir_ + "/out.csv"});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(Read(dir_ + "/out.csv"), "Photo,Nota,Texto\r\n00ff,,Ω😀\r\n");
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0);
}

// A table with a PPM-compressed BLOB field and memo fields, made by
// create-table: values of 0 B to 300 KB imported from CSV come back out
// byte for byte, the file checks clean, and repair keeps every value.
TEST_F(ZidBlobExchangeTest, LargeCompressedValuesRoundTripThroughCsvCheckAndRepair) {
  const char* setting = std::getenv("ZID_BLOB_CSV_VALUES");
  const int count = setting && *setting ? std::atoi(setting) : kDefaultValueCount;
  ASSERT_GT(count, 2);
  const auto created = Zid({"create-table", file_, "Docs", "Id:INTEGER", "Photo:BLOB:PPM:6", "Nota:MEMO",
                            "Texto:WIDEMEMO:ZLIB:9", "--index", "PK:Id:primary"});
  ASSERT_EQ(created.exitCode, 0) << created.err;

  std::mt19937 rng(30);
  std::string csv = "Id,Photo,Nota,Texto\r\n";
  std::string largestPhoto;
  size_t total = 0;
  for (int i = 1; i <= count; ++i) {
    // The ends of the range always, in between evenly spread sizes.
    const size_t size = i == 1 ? 0 : i == 2 ? kLargestValue : i == 3 ? 1 : rng() % (kLargestValue + 1);
    const std::string photo = Photo(size, rng);
    if (size == kLargestValue) largestPhoto = photo;
    total += size;
    const size_t memoSize = i % 10 == 0 ? 0 : i % 97 == 4 ? kLargestValue : rng() % 4000;
    const std::string memo = memoSize ? CsvField(Memo(memoSize, rng)) : "";
    const std::string wide = i % 3 == 0 ? CsvField(WideMemo(rng() % 2000 + 1, rng)) : "";
    csv += std::to_string(i) + "," + Hex(photo) + "," + memo + "," + wide + "\r\n";
  }
  const std::string in = Write("in.csv", csv);

  const auto imported = Zid({"import", file_, "Docs", in});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported " + std::to_string(count) + " records into Docs\n");
  const auto exported = Zid({"export", file_, "Docs", dir_ + "/out.csv"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_TRUE(Read(dir_ + "/out.csv") == csv) << "the export differs from the imported CSV";

  // The stored value itself, not only its text, is the one imported.
  const auto blob = Zid({"blob", file_, "Docs", "Photo", "2", dir_ + "/largest.bin"});
  ASSERT_EQ(blob.exitCode, 0) << blob.err;
  EXPECT_TRUE(Read(dir_ + "/largest.bin") == largestPhoto);
  EXPECT_LT(std::filesystem::file_size(file_), total) << "the values are not stored compressed";

  const auto check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  const auto repaired = Zid({"repair", file_});
  ASSERT_EQ(repaired.exitCode, 0) << repaired.out << repaired.err;
  ASSERT_EQ(Zid({"check", file_}).exitCode, 0);
  ASSERT_EQ(Zid({"export", file_, "Docs", dir_ + "/again.csv"}).exitCode, 0);
  EXPECT_TRUE(Read(dir_ + "/again.csv") == csv) << "repair changed a value";
  EXPECT_NE(Zid({"schema", file_, "Docs"}).out.find("Photo\tBLOB\t0\tPPM:6\n"), std::string::npos);
}

}  // namespace
}  // namespace zid
