// BLOB, memo and wide-memo fields through the dataset: streams, memo text
// and UTF-16 wide memos posted and read back, clearing, cancelling, the
// refusals (SetData with bytes, writing outside an edit or on a read-only
// dataset, a compression mode outside 1..9 at create), copies between
// cursors, a repair that keeps every value byte for byte, and the cursor's
// open streams: a second stream beside a writer refused, and no stream
// outliving its record or its cursor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "access/local_cursor.h"
#include "compress/compression.h"
#include "dataset_fixture.h"

namespace zid {
namespace {

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i % 7 ? static_cast<uint8_t>('a' + i % 23) : static_cast<uint8_t>(rng());
  return v;
}

class DatasetBlobTest : public test::DatasetFixture {
 protected:
  void CreateDocs() {
    TZIDTableFieldDefinition id{"Id", kDtInteger, 0};
    TZIDTableFieldDefinition memo{"Nota", kDtMemo, 0};
    TZIDTableFieldDefinition wide{"Texto", kDtWideMemo, 0};
    wide.BlobCompressionAlgorithm = kCompressionBzip;
    wide.BlobCompressionMode = 9;
    TZIDTableFieldDefinition data{"Foto", kDtBlob, 0};
    data.BlobCompressionAlgorithm = kCompressionZlib;
    data.BlobCompressionMode = 6;
    data.BlobBlockSize = 32768;
    CreateTable("Docs", {id, memo, wide, data});
  }
  void AddDoc(TZIDTable& t, int32_t id, const std::string& memo, const std::u16string& wide,
              const std::vector<uint8_t>& data) {
    t.Append();
    t.SetData(t.FieldByName("Id"), &id);
    if (!memo.empty()) t.SetMemoText(t.FieldByName("Nota"), memo);
    if (!wide.empty()) t.SetWideMemoText(t.FieldByName("Texto"), wide);
    if (!data.empty()) {
      std::unique_ptr<TZIDBLOBStream> s = t.CreateBlobStream(t.FieldByName("Foto"), TZIDBlobStreamMode::Write);
      // In pieces, as a caller streaming a file would.
      for (size_t at = 0; at < data.size(); at += 10000)
        s->Write(data.data() + at, static_cast<int64_t>(std::min<size_t>(10000, data.size() - at)));
    }
    t.Post();
  }
};

TEST_F(DatasetBlobTest, ValuesArePostedAndReadBackAsTextWideTextAndBytes) {
  CreateDocs();
  const std::string memo = "Cami\xE3o chegou \xE0s 10h";  // the site's 8-bit code page, kept as it is
  const std::u16string wide = u"Cami\u00e3o \u20ac \u4e2d";
  const std::vector<uint8_t> photo = Bytes(250000, 1);
  {
    auto t = MakeDataset("Docs");
    t->Open();
    AddDoc(*t, 1, memo, wide, photo);
    AddDoc(*t, 2, "", u"", {});
  }
  auto t = MakeDataset("Docs");
  t->Open();
  t->First();
  EXPECT_EQ(t->GetMemoText(t->FieldByName("Nota")), memo);
  EXPECT_EQ(t->GetWideMemoText(t->FieldByName("Texto")), wide);
  EXPECT_EQ(t->GetBlob(t->FieldByName("Foto")), photo);
  {
    // A read stream seeks like any stream.
    std::unique_ptr<TZIDBLOBStream> s = t->CreateBlobStream(t->FieldByName("Foto"), TZIDBlobStreamMode::Read);
    EXPECT_EQ(s->Size(), 250000);
    s->Seek(200001, soBeginning);
    uint8_t b = 0;
    EXPECT_EQ(s->Read(&b, 1), 1);
    EXPECT_EQ(b, photo[200001]);
  }
  t->Next();
  EXPECT_EQ(t->GetMemoText(t->FieldByName("Nota")), std::nullopt);
  EXPECT_FALSE(t->GetData(t->FieldByName("Foto"), nullptr));

  // Clearing makes the value NULL; cancelling an edit keeps the old one.
  t->First();
  t->Edit();
  t->SetMemoText(t->FieldByName("Nota"), "outra nota");
  t->Cancel();
  EXPECT_EQ(t->GetMemoText(t->FieldByName("Nota")), memo);
  t->Edit();
  t->SetNull(t->FieldByName("Foto"));
  t->Post();
  EXPECT_EQ(t->GetBlob(t->FieldByName("Foto")), std::nullopt);
  EXPECT_EQ(t->GetMemoText(t->FieldByName("Nota")), memo);
  auto* cursor = dynamic_cast<TZIDLocalCursor*>(t->Cursor());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->TableData().BlobManager().CachedCount(), 0u);
}

TEST_F(DatasetBlobTest, RefusesBytesThroughSetDataAndWritesOutsideAnEdit) {
  CreateDocs();
  auto t = MakeDataset("Docs");
  t->Open();
  AddDoc(*t, 1, "nota", u"", {});
  const uint8_t reference[6] = {5, 0, 0, 0, 0, 0};
  t->Edit();
  EXPECT_NE(test::ErrorText([&] { t->SetData(t->FieldByName("Nota"), reference); }).find("BLOB"), std::string::npos);
  t->Cancel();
  EXPECT_NE(test::ErrorText([&] { t->SetMemoText(t->FieldByName("Nota"), "x"); }).find("Native error: 10007"),
            std::string::npos);
  t->Close();
  t->SetReadOnly(true);
  t->Open();
  EXPECT_NE(test::ErrorText([&] {
              t->CreateBlobStream(t->FieldByName("Nota"), TZIDBlobStreamMode::Write);
            }).find("Dataset is in read only mode"),
            std::string::npos);
  EXPECT_EQ(t->GetMemoText(t->FieldByName("Nota")), "nota");
}

TEST_F(DatasetBlobTest, ACompressedBlobFieldNeedsAModeFrom1To9) {
  for (uint8_t mode : {uint8_t{0}, uint8_t{10}}) {
    TZIDTableFieldDefinition f{"Foto", kDtBlob, 0};
    f.BlobCompressionAlgorithm = kCompressionZlib;
    f.BlobCompressionMode = mode;
    EXPECT_EQ(test::ErrorText([&] { CreateTable("Bad", {f}); }),
              "Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'Foto'. Cannot create table 'Bad' - "
              "Native error: 20132");
  }
  TZIDTableFieldDefinition plain{"Foto", kDtBlob, 0};
  CreateTable("Good", {plain});  // no compression, no mode needed
  EXPECT_EQ(db.GetTableNames(), (std::vector<std::string>{"Good"}));
}

TEST_F(DatasetBlobTest, ANewRecordTakesTheMemoDefaultAsText) {
  {
    TZIDFieldDefs fields;
    TZIDFieldDef& memo = fields.InternalAddCreated();
    memo.Name = "Nota";
    memo.SetType(kDtMemo, 0);
    TZIDVariant text(kStString);
    text.SetText("sem nota");
    memo.SetDefaultValue(text);
    TZIDFieldDef& wide = fields.InternalAddCreated();
    wide.Name = "Texto";
    wide.SetType(kDtWideMemo, 0);
    TZIDLocalCursor maker(db.SharedEngineSession(), "Notes", TZIDCursorOptions{});
    maker.CreateTable(fields, TZIDIndexDefs{}, TZIDConstraintDefs{});
  }
  auto t = MakeDataset("Notes");
  t->Open();
  t->Append();
  EXPECT_EQ(t->GetMemoText(t->FieldByName("Nota")), "sem nota");
  EXPECT_EQ(t->GetWideMemoText(t->FieldByName("Texto")), std::nullopt);
  t->Post();
  t->First();
  EXPECT_EQ(t->GetMemoText(t->FieldByName("Nota")), "sem nota");
}

TEST_F(DatasetBlobTest, CopiesBetweenCursorsTakeTheValueAlong) {
  CreateDocs();
  TZIDTableFieldDefinition other{"Foto", kDtBlob, 0};  // stored without compression
  CreateTable("Plain", {other});
  const std::vector<uint8_t> photo = Bytes(70000, 2);
  auto from = MakeDataset("Docs");
  from->Open();
  AddDoc(*from, 1, "nota", u"", photo);
  auto to = MakeDataset("Docs");
  to->Open();
  auto plain = MakeDataset("Plain");
  plain->Open();
  from->First();
  const int fotoNo = from->FieldByName("Foto").FieldNo;
  std::vector<uint8_t> buffer = from->Cursor()->AllocRecordBuffer();
  ASSERT_EQ(from->Cursor()->ReadRecord(buffer.data(), 0), 0);
  for (TZIDTable* target : {to.get(), plain.get()}) {
    target->Append();
    // The dataset's pending record is the buffer the copy writes into.
    std::vector<uint8_t> pending = target->Cursor()->AllocRecordBuffer();
    target->Cursor()->InitRecordBuffer(pending.data(), false);
    from->Cursor()->CopyFieldValue(fotoNo, buffer.data(), *target->Cursor(), target->FieldByName("Foto").FieldNo,
                                   pending.data());
    TZIDBlobValue value;
    ASSERT_TRUE(dynamic_cast<TZIDLocalCursor*>(target->Cursor())
                    ->ReadBlobRaw(target->FieldByName("Foto").FieldNo, pending.data(), value));
    auto local = dynamic_cast<TZIDLocalCursor*>(target->Cursor());
    auto s = local->OpenBlob(target->FieldByName("Foto").FieldNo, pending.data(), TZIDBlobStreamMode::Read);
    std::vector<uint8_t> back(static_cast<size_t>(s->Size()));
    s->Read(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, photo);
    local->ReleaseRecordBuffer(pending.data());
    target->Cancel();
    EXPECT_EQ(local->TableData().BlobManager().CachedCount(), 0u);
  }
}

// In an encrypted database the BLOB pages are enciphered like every other
// page: the values read back the same and their bytes never lie in the file
// as they are.
TEST_F(DatasetBlobTest, ValuesOfAnEncryptedDatabaseReadBackTheSame) {
  const std::vector<uint8_t> photo = Bytes(300000, 3);
  const std::string memo = "nota secreta da portaria";
  for (uint8_t cipher : {uint8_t{1}, uint8_t{5}}) {
    const std::string file = "e" + std::to_string(cipher) + ".zid";
    {
      TZIDDatabase maker("Maker");
      maker.SetDatabaseFileName(file);
      maker.SetPassword("segredo");
      maker.SetCipherCode(cipher);
      maker.CreateDatabase();
    }
    auto open = [&](TZIDDatabase& enc) {
      enc.SetDatabaseName("DbEnc");
      enc.SetDatabaseFileName(file);
      enc.SetPassword("segredo");
      enc.SetSilentMode(true);
      enc.Open();
    };
    {
      TZIDDatabase enc("ENC");
      open(enc);
      TZIDTableFieldDefinition raw{"Nota", kDtMemo, 0};  // stored without compression
      TZIDTableFieldDefinition data{"Foto", kDtBlob, 0};
      data.BlobCompressionAlgorithm = kCompressionZlib;
      data.BlobCompressionMode = 1;
      TZIDTable maker("Maker");
      maker.SetDatabaseName("DbEnc");
      maker.SetTableName("Docs");
      maker.CreateTable({{"Id", kDtInteger, 0}, raw, data});
      TZIDTable t("T");
      t.SetDatabaseName("DbEnc");
      t.SetTableName("Docs");
      t.Open();
      t.Append();
      t.SetMemoText(t.FieldByName("Nota"), memo);
      t.SetBlob(t.FieldByName("Foto"), photo);
      t.Post();
      t.Close();
      enc.Close();
    }
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(memo), std::string::npos) << int{cipher};
    TZIDDatabase enc("ENC");
    open(enc);
    TZIDTable t("T");
    t.SetDatabaseName("DbEnc");
    t.SetTableName("Docs");
    t.Open();
    EXPECT_EQ(t.GetMemoText(t.FieldByName("Nota")), memo) << int{cipher};
    EXPECT_EQ(t.GetBlob(t.FieldByName("Foto")), photo) << int{cipher};
    t.Close();
    enc.Close();
  }
}

TEST_F(DatasetBlobTest, RepairKeepsEverySmallAndLargeValueByteForByte) {
  CreateDocs();
  std::vector<std::vector<uint8_t>> photos;
  {
    auto t = MakeDataset("Docs");
    t->Open();
    for (int i = 0; i < 12; ++i) {
      photos.push_back(Bytes(i % 3 == 0 ? 600000 + i : 100 * i + 1, 10 + i));
      AddDoc(*t, i, "nota " + std::to_string(i), i % 2 ? u"wide \u20ac" : u"", photos.back());
    }
  }
  db.Close();
  const std::uint8_t committing = 1;
  test::PatchFile("t.zid", test::kCloseStateOffset, &committing, 1);
  auto user = std::make_shared<test::RecordingInteraction>();
  user->answerYes = true;
  test::InteractionScope scope(user);
  db.Open();
  ASSERT_EQ(user->questions.size(), 1u);
  auto t = MakeDataset("Docs");
  t->Open();
  ASSERT_EQ(t->RecordCount(), 12);
  for (t->First(); !t->Eof(); t->Next()) {
    int32_t id = -1;
    t->GetData(t->FieldByName("Id"), &id);
    ASSERT_GE(id, 0);
    EXPECT_EQ(t->GetMemoText(t->FieldByName("Nota")), "nota " + std::to_string(id));
    EXPECT_EQ(t->GetWideMemoText(t->FieldByName("Texto")),
              id % 2 ? std::optional<std::u16string>(u"wide \u20ac") : std::nullopt);
    EXPECT_EQ(t->GetBlob(t->FieldByName("Foto")), photos[static_cast<size_t>(id)]) << id;
  }
}

// A second stream on a field of the same record is refused whenever a writer
// is involved: readers share a value, a writer has it alone.
TEST_F(DatasetBlobTest, ASecondStreamOnAFieldBesideAWriterIsRefused) {
  CreateDocs();
  auto t = MakeDataset("Docs");
  t->Open();
  AddDoc(*t, 1, "nota", u"", Bytes(5000, 4));
  using M = TZIDBlobStreamMode;
  struct Case {
    M first, second;
    bool refused;
  };
  const Case kCases[] = {
      {M::Read, M::Read, false},          {M::Read, M::Write, true},  {M::Read, M::ReadWrite, true},
      {M::Write, M::Read, true},          {M::Write, M::Write, true}, {M::ReadWrite, M::Read, true},
      {M::ReadWrite, M::ReadWrite, true},
  };
  const TZIDDataSetField& foto = t->FieldByName("Foto");
  t->Edit();
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
    auto first = t->CreateBlobStream(foto, c.first);
    const std::string error = test::ErrorText([&] { t->CreateBlobStream(foto, c.second); });
    EXPECT_EQ(error, c.refused ? "BLOB field already opened. FieldNo = 3, FieldName = Foto - Native error: 20510" : "");
    // Another field of the record is free, and the field is once the first closes.
    t->CreateBlobStream(t->FieldByName("Nota"), M::Write)->Close();
    first->Close();
    EXPECT_EQ(test::ErrorText([&] { t->CreateBlobStream(foto, c.second); }), "");
  }
  t->Cancel();
  EXPECT_EQ(t->GetBlob(foto), Bytes(5000, 4));
}

// No stream outlives its record: post takes what open writers wrote, cancel
// and delete drop it, and moving to another record closes the readers. A
// stream the cursor let go of raises instead of reading anything.
TEST_F(DatasetBlobTest, StreamsCloseWithTheirRecord) {
  CreateDocs();
  auto t = MakeDataset("Docs");
  t->Open();
  AddDoc(*t, 1, "um", u"", {});
  AddDoc(*t, 2, "dois", u"", {});
  auto* cursor = dynamic_cast<TZIDLocalCursor*>(t->Cursor());
  ASSERT_NE(cursor, nullptr);
  const TZIDDataSetField& nota = t->FieldByName("Nota");
  const std::string gone = "Pointer is nil - Native error: 20161";
  char c = 0;

  t->First();
  t->Edit();
  auto posted = t->CreateBlobStream(nota, TZIDBlobStreamMode::Write);
  posted->Write("escrita", 7);
  t->Post();  // the writer is still open
  EXPECT_EQ(test::ErrorText([&] { posted->Write("x", 1); }), gone);
  EXPECT_EQ(t->GetMemoText(nota), "escrita");

  t->Edit();
  auto cancelled = t->CreateBlobStream(nota, TZIDBlobStreamMode::ReadWrite);
  cancelled->Seek(0, soEnd);
  cancelled->Write("!", 1);
  t->Cancel();
  EXPECT_EQ(test::ErrorText([&] { cancelled->Read(&c, 1); }), gone);
  EXPECT_EQ(t->GetMemoText(nota), "escrita");
  EXPECT_EQ(cursor->TableData().BlobManager().CachedCount(), 0u);

  auto reader = t->CreateBlobStream(nota, TZIDBlobStreamMode::Read);
  t->Next();
  EXPECT_EQ(test::ErrorText([&] { reader->Read(&c, 1); }), gone);
  reader = t->CreateBlobStream(nota, TZIDBlobStreamMode::Read);
  EXPECT_EQ(reader->Read(&c, 1), 1);
  EXPECT_EQ(c, 'd');
  t->Delete();
  EXPECT_EQ(test::ErrorText([&] { reader->Size(); }), gone);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  EXPECT_EQ(t->GetMemoText(nota), "escrita");

  // The cursor alone: a buffer that takes another record drops its streams.
  std::vector<uint8_t> buffer = cursor->AllocRecordBuffer();
  cursor->GoToBeginning();
  ASSERT_EQ(cursor->ReadRecord(buffer.data(), 1), 0);
  auto raw = cursor->OpenBlob(nota.FieldNo, buffer.data(), TZIDBlobStreamMode::Write);
  raw->Write("y", 1);
  ASSERT_EQ(cursor->ReadRecord(buffer.data(), 0), 0);
  EXPECT_FALSE(raw->IsOpen());
  EXPECT_EQ(cursor->TableData().BlobManager().CachedCount(), 0u);
}

// A caller may keep a stream past its dataset and cursor: using it raises,
// and destroying it touches nothing that was freed (the build with the
// address sanitizer checks the second half).
TEST_F(DatasetBlobTest, AStreamKeptPastItsCursorTouchesNothingFreed) {
  CreateDocs();
  std::unique_ptr<TZIDBLOBStream> written, read;
  std::unique_ptr<TZIDCursorBlobStream> raw;
  {
    auto t = MakeDataset("Docs");
    t->Open();
    AddDoc(*t, 1, "nota", u"", Bytes(100000, 5));
    TZIDLocalCursor cursor(db.SharedEngineSession(), "Docs", TZIDCursorOptions{});
    cursor.OpenTable();
    cursor.BuildFieldLists();
    std::vector<uint8_t> buffer = cursor.AllocRecordBuffer();
    ASSERT_EQ(cursor.ReadRecord(buffer.data(), 1), 0);
    raw = cursor.OpenBlob(t->FieldByName("Foto").FieldNo, buffer.data(), TZIDBlobStreamMode::ReadWrite);
    raw->Write("z", 1);
    read = t->CreateBlobStream(t->FieldByName("Foto"), TZIDBlobStreamMode::Read);
    t->Edit();
    written = t->CreateBlobStream(t->FieldByName("Nota"), TZIDBlobStreamMode::Write);
    written->Write("perdida", 7);
  }  // the datasets and the cursor are gone; the edit was cancelled
  char c = 0;
  for (TZIDStream* s : {static_cast<TZIDStream*>(written.get()), static_cast<TZIDStream*>(read.get()),
                        static_cast<TZIDStream*>(raw.get())})
    EXPECT_EQ(test::ErrorText([&] { s->Read(&c, 1); }), "Pointer is nil - Native error: 20161");
  EXPECT_FALSE(written->IsOpen());
  written->Close();
  written.reset();
  read.reset();
  raw.reset();
  auto t = MakeDataset("Docs");
  t->Open();
  EXPECT_EQ(t->GetMemoText(t->FieldByName("Nota")), "nota");
  EXPECT_EQ(t->GetBlob(t->FieldByName("Foto")), Bytes(100000, 5));
}

}  // namespace
}  // namespace zid
