/*
 * Checks the table description of fields, indexes and constraints. It covers the exact bytes
 * SaveTableMetaData writes, that LoadTableMetaData reads them back unchanged, name lookups that
 * ignore case by the user locale, index matching and constraint naming. It also covers the engine
 * error raised by each refused or damaged input. Definitions are created in their lists through
 * InternalAddCreated and filled in by two helpers. Field managers get Prepare called before their
 * fields are written.
 */
#include <gtest/gtest.h>

#include "common/native_codes.h"
#include "table/constraint_def.h"
#include "table/field_manager.h"
#include "table/index_def.h"
#include "table/meta_stream.h"
#include "table/table_meta_stream.h"
#include "table/user_locale.h"
#include "zid_error.h"

namespace zid {
namespace {

// Sets the pt_PT locale for every test so that accented names compare without regard to case, and
// restores en_US afterwards so later tests see the usual locale.
class MetadataTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUserLocaleName("pt_PT"); }
  void TearDown() override { SetUserLocaleName("en_US"); }
};

// Sets the name and ObjectID first and the type last, so a refused type raises only after the
// entry already sits in the list.
TZIDFieldDef& AddField(TZIDFieldDefs& list, const char* name, uint8_t dataType, int32_t size, int32_t id) {
  TZIDFieldDef& f = list.InternalAddCreated();
  f.Name = name;
  f.ObjectID = id;
  f.SetType(dataType, size);
  return f;
}

// Directions and cases are parallel to fields; BuildIndexDef raises if either vector has a
// different length from fields.
TZIDIndexDef& AddIndex(TZIDIndexDefs& list, const char* name, std::vector<std::string> fields,
                       std::vector<std::string> dirs, std::vector<std::string> cases, int32_t id) {
  TZIDIndexDef& d = list.InternalAddCreated();
  d.Name = name;
  d.ObjectID = id;
  TZIDIndexDefs::BuildIndexDef(d, fields, dirs, cases);
  return d;
}

TEST_F(MetadataTest, OneCharFieldTableByteForByte) {
  TZIDBaseFieldManager fields;
  AddField(fields.FieldDefs(), "Placa", kDtChar, 10, 7);
  fields.Prepare();
  TZIDIndexDefs indexes;
  TZIDConstraintDefs constraints;
  TZIDMetaStream s;
  // The record page index root is 12 and the blob page index root is -1, which appear as the last
  // eight bytes.
  SaveTableMetaData(s, fields, indexes, constraints, {12, -1});
  const std::vector<uint8_t> expected = {
      1,    0,    0,    0,                                   // field count
      5,    'P',  'l',  'a',  'c',  'a',  7,    0,    0, 0,  // name, ObjectID
      1,    1,    10,   0,    0,    0,                       // storage type, data type, Size
      1,    0,    0,    0,    0,    0,    0,    0,           // AutoincIncrement
      0,    0,    0,    0,    0,    0,    0,    0,           // AutoincInitialValue
      0,    0,    0,    0,    0,    0,    0,    0,           // AutoincMinValue
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,        // AutoincMaxValue
      0,                                                     // AutoincCycled
      0,    255,                                             // DefaultValue: type 0, NULL
      0,    0,    0,    0,                                   // index count
      0,    0,    0,    0,                                   // constraint count
      12,   0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF,        // page index roots
  };
  EXPECT_EQ(s.Bytes(), expected);
}

TEST_F(MetadataTest, OnlyBlobKindsCarryBlobAttributes) {
  struct BlobCase {
    uint8_t dataType;
    size_t extra;
  };
  for (const auto c : {BlobCase{kDtBlob, 6},
                       {kDtMemo, 6},
                       {kDtWideMemo, 6},
                       {kDtGraphic, 6},
                       {kDtString, 0},
                       {kDtInteger, 0},
                       {kDtVarBytes, 0}}) {
    TZIDFieldDef f;
    // Only sized data types get a Size of 5; the others are given 0.
    f.SetType(c.dataType, IsSizedDataType(c.dataType) ? 5 : 0);
    f.BlobCompressionAlgorithm = 1;
    f.BlobCompressionMode = 6;
    TZIDMetaStream s;
    f.SaveToStream(s);
    // The 46 fixed bytes are: 1 for the empty name's length, 4 for ObjectID, 6 for the storage
    // type, data type and Size, 33 for the four 8-byte autoinc values plus the cycled flag, and 2
    // for the null default. Blob kinds add 6 more.
    EXPECT_EQ(static_cast<size_t>(s.Size()), 1 + 4 + 6 + 33 + 2 + c.extra) << int(c.dataType);
    s.Seek(0);
    TZIDFieldDef back;
    back.LoadFromStream(s);
    // Non-blob kinds do not write the compression settings, so the loaded definition keeps a mode
    // of 0.
    EXPECT_EQ(back.BlobCompressionMode, c.extra ? 6 : 0);
    // BlobBlockSize reads 102400 after loading for every kind, blob or not, since it is never set
    // here.
    EXPECT_EQ(back.BlobBlockSize, 102400);
  }
}

TEST_F(MetadataTest, TemporaryIndexesAreNeverWritten) {
  TZIDIndexDefs list;
  AddIndex(list, "TEMPORARY_INDEX_1", {"Placa"}, {"ASC"}, {"CASE"}, 3).Temporary = true;
  AddIndex(list, "IxPlaca", {"Placa"}, {"ASC"}, {"CASE"}, 4);
  TZIDMetaStream s;
  list.SaveToStream(s);
  s.Seek(0);
  // The leading count is 1, since the temporary index was skipped.
  EXPECT_EQ(s.ReadI32(0), 1);
  s.Seek(0);
  TZIDIndexDefs back;
  back.LoadFromStream(s);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back[0].Name, "IxPlaca");
  EXPECT_FALSE(back[0].Temporary);
}

TEST_F(MetadataTest, NameLookupsIgnoreCaseByTheLocale) {
  TZIDFieldDefs list;
  AddField(list, "Matricula", kDtString, 10, 11);
  AddField(list, "Posi\xE7\xE3o", kDtString, 10, 12);  // Posição in Windows-1252
  EXPECT_EQ(list.IndexOfName("matricula"), 0);
  // The upper-case forms of the two accented letters in Windows-1252 still match under pt_PT.
  EXPECT_EQ(list.IndexOfName("POSI\xC7\xC3O"), 1);
  // Lookups match whole names only; a prefix gives -1.
  EXPECT_EQ(list.IndexOfName("Matricul"), -1);
  EXPECT_EQ(list.FindField("MATRICULA")->ObjectID, 11);
  EXPECT_EQ(list.IndexOfObjectID(12), 1);
  EXPECT_EQ(list.FindByObjectID(99), nullptr);

  TZIDFieldDefs copy;
  copy.Assign(list);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_NE(&copy[0], &list[0]);
  // A String of Size 10 takes 11 bytes in memory, one more than Size.
  EXPECT_EQ(copy[1].MemoryDataSize(), 11);
  // Adding to the list does not check names, so the clash with Matricula, which differs only in
  // case, is first caught when Assign copies the list.
  AddField(list, "MATRICULA", kDtInteger, 0, 13);
  try {
    copy.Assign(list);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeDuplicateFieldName);
    EXPECT_STREQ(e.what(), "Duplicate field name MATRICULA - Native error: 10424");
  }

  // Move takes the entry at index 2 and puts it at index 0, so the field added last, with ObjectID
  // 13, comes first.
  list.Move(2, 0);
  EXPECT_EQ(list[0].ObjectID, 13);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 2);
  // The base list class has no InternalAddCreated of its own and raises when it is called.
  TZIDMetaObjectDefs base;
  try {
    base.InternalAddCreated();
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeMethodNotOverridden);
    EXPECT_STREQ(e.what(),
                 "The method 'InternalAddCreated' not overrided in class 'TZIDMetaObjectDefs' - Native error: 30339");
  }
  TZIDFieldDef f;
  // Data type 37 has no row in the type table, so SetType refuses it.
  EXPECT_ZID_ERROR(f.SetType(37), kNativeUnsupportedDataType);
}

TEST_F(MetadataTest, BuildingAndMatchingIndexes) {
  TZIDFieldDefs fields;
  AddField(fields, "Matricula", kDtString, 10, 1);
  AddField(fields, "Tipo", kDtInteger, 0, 2);
  TZIDIndexDefs list;
  TZIDIndexDef& tmp = AddIndex(list, "TEMPORARY_INDEX_9", {"Matricula"}, {"DESC"}, {"CASE"}, 50);
  tmp.Temporary = true;
  tmp.OwnerSession = 3;
  // Only the upper-case words ASC, DESC, CASE and NO_CASE are recognised; the lower-case ones
  // leave the column ascending and case-sensitive.
  TZIDIndexDef& pk = AddIndex(list, "PK", {"Matricula", "Tipo"}, {"ASC", "desc"}, {"NO_CASE", "no_case"}, 51);
  EXPECT_TRUE(pk.Columns[0].CaseInsensitive);
  EXPECT_FALSE(pk.Columns[1].Descending);  // only the exact words count
  EXPECT_FALSE(pk.Columns[1].CaseInsensitive);
  // Columns get a MaxIndexedSize of 20 when no other value is set, even for an integer column.
  EXPECT_EQ(pk.Columns[1].MaxIndexedSize, 20);
  AddIndex(list, "ByTipo", {"Tipo", "Matricula"}, {"DESC", "ASC"}, {"", "CASE"}, 52);

  struct MatchCase {
    std::vector<std::string> names, dirs, cases;
    int32_t session;
    int32_t id;
  };
  // A request matches an index when its fields, compared by name without regard to case, are the
  // leading columns of that index. Each direction or case word given must also agree. The first
  // match in the list wins, and its ObjectID is returned, or -1 if nothing matches. The temporary
  // index comes first, so it is chosen whenever the session owns it.
  const MatchCase cases[] = {
      {{"matricula"}, {"ASC"}, {"NO_CASE"}, 0, 51},  // leading column of a longer index
      {{"matricula"}, {""}, {""}, 0, 51},            // other words ask nothing
      {{"Matricula"}, {"DESC"}, {""}, 0, -1},        // the temporary one is another session's
      {{"Matricula"}, {"DESC"}, {""}, 3, 50},
      {{"Matricula"}, {"ASC"}, {"CASE"}, 0, -1},  // text column must be case-sensitive
      {{"Tipo"}, {"DESC"}, {"CASE"}, 0, 52},      // not a text field: CASE asks nothing
      {{"Matricula", "Tipo"}, {"ASC", "ASC"}, {"", ""}, 0, 51},
      {{"Matricula", "Tipo", "X"}, {"", "", ""}, {"", "", ""}, 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list.FindIndexFor(&c.names, &c.dirs, &c.cases, fields, c.session), c.id) << c.names[0];
  }
  const std::vector<std::string> one = {"a"}, two = {"a", "b"};
  // A null pointer for any of the three lists, or a direction or case list whose length differs
  // from the field list, each raises its own code.
  EXPECT_ZID_ERROR(list.FindIndexFor(nullptr, &one, &one, fields, 0), kNativeFindIndexNoFields);
  EXPECT_ZID_ERROR(list.FindIndexFor(&one, nullptr, &one, fields, 0), kNativeFindIndexNoDirections);
  EXPECT_ZID_ERROR(list.FindIndexFor(&one, &one, nullptr, fields, 0), kNativeFindIndexNoCases);
  EXPECT_ZID_ERROR(list.FindIndexFor(&one, &two, &one, fields, 0), kNativeFindIndexDirections);
  EXPECT_ZID_ERROR(list.FindIndexFor(&one, &one, &two, fields, 0), kNativeFindIndexCases);
  TZIDIndexDef d;
  EXPECT_ZID_ERROR(TZIDIndexDefs::BuildIndexDef(d, one, two, one), kNativeBuildIndexDirections);
  EXPECT_ZID_ERROR(TZIDIndexDefs::BuildIndexDef(d, one, one, two), kNativeBuildIndexCases);
  // Growing the column count gives new columns the default MaxIndexedSize of 20, and shrinking it
  // drops the extra columns.
  d.SetColumnCount(3);
  EXPECT_EQ(d.Columns[2].MaxIndexedSize, 20);
  d.SetColumnCount(1);
  EXPECT_EQ(d.ColumnCount(), 1);
}

TEST_F(MetadataTest, ConstraintNames) {
  TZIDIndexDefs indexes;
  TZIDIndexDef& pk = AddIndex(indexes, "PK", {"Matricula", "Tipo"}, {"", ""}, {"", ""}, 1);
  // The name joins a fixed prefix and each key column with "$".
  EXPECT_EQ(PrimaryConstraintName(pk), "C_PK$Matricula$Tipo");
  EXPECT_EQ(UniqueConstraintName(pk), "C_Unique$Matricula$Tipo");

  TZIDConstraintDefs owners;
  auto first = std::make_unique<TZIDConstraintDefNotNull>();
  first->ColumnName = "Matricula";
  TZIDConstraintDef& a = *first;
  owners.Add(std::move(first));
  // An unnamed constraint is named from its kind, the table and its column; here the name is free,
  // so no number is added.
  NameConstraint(a, owners, "Fila", [] { return 0; });
  EXPECT_EQ(a.Name, "$C_NotNull$Fila$Matricula");

  // A clash draws numbers until the name is free.
  auto clash = std::make_unique<TZIDConstraintDefNotNull>();
  // Name comparison ignores case, so this clashes with Matricula followed by 5.
  clash->Name = "$c_notnull$fila$matricula5";
  owners.Add(std::move(clash));
  auto second = std::make_unique<TZIDConstraintDefNotNull>();
  second->ColumnName = "Matricula";
  TZIDConstraintDef& b = *second;
  owners.Add(std::move(second));
  int draws[] = {5, 65534}, next = 0;
  // The name without a number is already taken by the first constraint and draw 5 also clashes, so
  // the second draw, 65534, is appended.
  NameConstraint(b, owners, "Fila", [&] { return draws[next++]; });
  EXPECT_EQ(b.Name, "$C_NotNull$Fila$Matricula65534");

  TZIDConstraintDefCheck check;
  check.ColumnName = "Peso";
  // Without a draw function the name is still built from the kind, the table and the column.
  NameConstraint(check, owners, "Fila");
  EXPECT_EQ(check.Name, "$C_Check$Fila$Peso");
  TZIDConstraintDefPrimary unnamed;
  // A primary constraint without a name is not named here; it raises instead.
  EXPECT_ZID_ERROR(NameConstraint(unnamed, owners, "Fila"), kNativeConstraintName);
  TZIDConstraintDefUnique named;
  named.Name = "C_Unique$X";
  // A constraint that already has a name keeps it unchanged.
  NameConstraint(named, owners, "Fila");
  EXPECT_EQ(named.Name, "C_Unique$X");
}

TEST_F(MetadataTest, ConstraintTypesOutsideTheFourAreRefused) {
  TZIDConstraintDefs source;
  // A plain base definition is not one of the four kinds that Assign and LoadFromStream accept.
  source.Add(std::make_unique<TZIDConstraintDef>(1));
  TZIDConstraintDefs target;
  EXPECT_ZID_ERROR(target.Assign(source), kNativeConstraintAssign);
  // A count of 1 followed by constraint type byte 5, which no kind uses.
  TZIDMetaStream s({1, 0, 0, 0, 5, 0});
  try {
    target.LoadFromStream(s);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeUnknownConstraintType);
    EXPECT_STREQ(e.what(), "Unknown Constraint Type: '5' - Native error: 30316");
  }
}

// Every definition kind written and read back gives the same definitions,
// and writing those again gives the same bytes.
TEST_F(MetadataTest, EveryDefinitionKindRoundTrips) {
  TZIDBaseFieldManager fields;
  TZIDFieldDefs& fl = fields.FieldDefs();
  // Every autoinc value differs from its default, so each one must come through the stream to
  // pass.
  AddField(fl, "ID", kDtAutoincInteger, 0, 10).AutoincCycled = true;
  fl[0].AutoincIncrement = 5;
  fl[0].AutoincInitialValue = 1000;
  fl[0].AutoincMinValue = -3;
  fl[0].AutoincMaxValue = 99999;
  TZIDVariant def;
  def.SetText("Nao");
  AddField(fl, "Basc2", kDtString, 3, 11).SetDefaultValue(def);
  AddField(fl, "Obs", kDtMemo, 0, 12).BlobBlockSize = 4096;
  fl[2].BlobCompressionAlgorithm = 2;
  fl[2].BlobCompressionMode = 9;
  TZIDVariant when;
  // A CURRENT_TIMESTAMP text default is loaded back as a default expression, which is checked
  // further down.
  when.SetText("CURRENT_TIMESTAMP");
  AddField(fl, "Entrada", kDtTimeStamp, 0, 13).SetDefaultValue(when);
  AddField(fl, "Nome", kDtWideString, 30, 14);
  fields.Prepare();

  TZIDIndexDefs indexes;
  TZIDIndexDef& pk = AddIndex(indexes, "PK", {"ID"}, {"ASC"}, {"CASE"}, 20);
  pk.Primary = pk.Unique = true;
  pk.RootPageNo = 77;
  AddIndex(indexes, "IxNome", {"Nome", "Basc2"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"}, 21).Columns[0].MaxIndexedSize =
      60;

  TZIDConstraintDefs constraints;
  auto prim = std::make_unique<TZIDConstraintDefPrimary>();
  prim->Name = PrimaryConstraintName(pk);
  prim->ObjectID = 30;
  prim->TableName = "Fila";
  prim->ColumnName = "PK";
  prim->ColumnID = 20;
  // Key columns pair a field name with its field ObjectID.
  prim->KeyColumns = {{"ID", 10}};
  constraints.Add(std::move(prim));
  auto uniq = std::make_unique<TZIDConstraintDefUnique>();
  uniq->Name = "C_Unique$Nome$Basc2";
  uniq->KeyColumns = {{"Nome", 14}, {"Basc2", 0}};
  constraints.Add(std::move(uniq));
  auto nn = std::make_unique<TZIDConstraintDefNotNull>();
  nn->Name = "$C_NotNull$Fila$Nome";
  nn->ColumnName = "Nome";
  nn->ColumnID = 14;
  // The 300-character table name is cut to 254 on writing, as the later check shows.
  nn->TableName = std::string(300, 'T');  // longer than the one-byte count holds
  constraints.Add(std::move(nn));
  auto chk = std::make_unique<TZIDConstraintDefCheck>();
  chk->Name = "$C_Check$Fila$ID";
  // Only MinValue is set; MaxValue must still be null after loading.
  chk->MinValue.SetInteger(1);
  constraints.Add(std::move(chk));

  TZIDMetaStream s;
  SaveTableMetaData(s, fields, indexes, constraints, {100, 200});

  TZIDBaseFieldManager fields2;
  TZIDIndexDefs indexes2;
  TZIDConstraintDefs constraints2;
  TZIDPageIndexRoots roots;
  s.Seek(0);
  LoadTableMetaData(s, fields2, indexes2, constraints2, roots);
  // Loading uses every byte written, with none left over.
  EXPECT_EQ(s.Position(), s.Size());
  EXPECT_EQ(roots.RecordPageIndexRoot, 100);
  EXPECT_EQ(roots.BlobPageIndexRoot, 200);

  const TZIDFieldDefs& f2 = fields2.FieldDefs();
  ASSERT_EQ(f2.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(f2[i].Name, fl[i].Name);
    EXPECT_EQ(f2[i].ObjectID, fl[i].ObjectID);
    EXPECT_EQ(f2[i].DataType(), fl[i].DataType());
    // Offsets come out the same after loading, so they are worked out again from the loaded
    // definitions.
    EXPECT_EQ(f2[i].MemoryOffset, fl[i].MemoryOffset);
    EXPECT_EQ(f2[i].DiskOffset, fl[i].DiskOffset);
  }
  EXPECT_EQ(f2[0].AutoincIncrement, 5);
  EXPECT_EQ(f2[0].AutoincMinValue, -3);
  EXPECT_EQ(f2[0].AutoincMaxValue, 99999);
  EXPECT_TRUE(f2[0].AutoincCycled);
  // The stored AutoincInitialValue becomes the manager's first autoinc counter after loading.
  EXPECT_EQ(fields2.AutoincCounters()[0], 1000);
  EXPECT_EQ(f2[1].DefaultValue().GetText(), "Nao");
  EXPECT_EQ(f2[2].BlobBlockSize, 4096);
  EXPECT_EQ(f2[2].BlobCompressionAlgorithm, 2);
  EXPECT_NE(f2[3].DefaultExpression(), nullptr);
  EXPECT_EQ(f2[4].Size(), 30);

  ASSERT_EQ(indexes2.Count(), 2);
  EXPECT_TRUE(indexes2[0].Primary);
  EXPECT_EQ(indexes2[0].RootPageNo, 77);
  EXPECT_EQ(indexes2[1].Columns[0].MaxIndexedSize, 60);
  EXPECT_TRUE(indexes2[1].Columns[0].Descending);
  EXPECT_EQ(indexes2[1].Columns[1].FieldName, "Basc2");

  ASSERT_EQ(constraints2.Count(), 4);
  const auto& p2 = dynamic_cast<const TZIDConstraintDefPrimary&>(constraints2[0]);
  EXPECT_EQ(p2.Name, "C_PK$ID");
  EXPECT_EQ(p2.TableName, "Fila");
  EXPECT_EQ(p2.ColumnID, 20);
  ASSERT_EQ(p2.KeyColumns.size(), 1u);
  EXPECT_EQ(p2.KeyColumns[0].FieldID, 10);
  const auto& u2 = dynamic_cast<const TZIDConstraintDefUnique&>(constraints2[1]);
  EXPECT_EQ(u2.ConstraintType, kConstraintUnique);
  EXPECT_EQ(u2.KeyColumns[1].FieldName, "Basc2");
  const auto& n2 = dynamic_cast<const TZIDConstraintDefNotNull&>(constraints2[2]);
  EXPECT_EQ(n2.TableName, std::string(254, 'T'));
  EXPECT_EQ(n2.ColumnID, 14);
  const auto& c2 = dynamic_cast<const TZIDConstraintDefCheck&>(constraints2[3]);
  EXPECT_EQ(c2.MinValue.GetInteger(), 1);
  EXPECT_TRUE(c2.MaxValue.IsNull());

  TZIDMetaStream again;
  SaveTableMetaData(again, fields2, indexes2, constraints2, roots);
  TZIDMetaStream first;
  TZIDConstraintDefs cut;  // the first writing cut the long name; compare like with like
  cut.Assign(constraints2);
  SaveTableMetaData(first, fields, indexes, cut, {100, 200});
  // Writing the loaded definitions must give the same bytes as writing the originals with the
  // shortened constraint list.
  EXPECT_EQ(again.Bytes(), first.Bytes());

  // Assigned lists are deep copies of every kind.
  TZIDConstraintDefs copy;
  copy.Assign(constraints2);
  EXPECT_EQ(dynamic_cast<const TZIDConstraintDefCheck&>(copy[3]).MinValue.GetInteger(), 1);
  EXPECT_EQ(dynamic_cast<const TZIDConstraintDefUnique&>(copy[1]).KeyColumns.size(), 2u);
}

TEST_F(MetadataTest, DamagedStreamsRaiseTheMembersReadError) {
  TZIDBaseFieldManager fields;
  AddField(fields.FieldDefs(), "Placa", kDtChar, 10, 7);
  fields.Prepare();
  TZIDIndexDefs indexes;
  AddIndex(indexes, "Ix", {"Placa"}, {""}, {""}, 8);
  TZIDConstraintDefs constraints;
  TZIDMetaStream s;
  // Empty roots, so the last eight bytes of the stream are the default roots.
  SaveTableMetaData(s, fields, indexes, constraints, {});
  const std::vector<uint8_t> good = s.Bytes();

  struct DamageCase {
    size_t at;
    uint8_t value;
    size_t keep;
    int code;
  };
  // A case with a non-zero keep cuts the good bytes to that length. Otherwise it overwrites the
  // byte at offset at with value. code is the error LoadTableMetaData must raise.
  const DamageCase cases[] = {
      {0, 0, 2, kRdListCount},                 // cut inside the field count
      {4, 200, 0, kRdObjName},                 // name longer than the stream
      {0, 0, 17, kRdFldSize},                  // cut inside Size
      {14, 9, 0, kNativeUnsupportedDataType},  // storage type that disagrees with the data type
      {0, 0x7F, 0, kRdListCount},              // huge count
      {0, 0, good.size() - 2, kRdBlobPageIndexRoot},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = good;
    if (c.keep) bytes.resize(c.keep);
    else bytes[c.at] = c.value;
    // Byte 3 is set as well, so the little-endian count becomes 0x7F00007F.
    if (c.value == 0x7F) bytes[3] = 0x7F;
    TZIDMetaStream d(bytes);
    TZIDBaseFieldManager f2;
    TZIDIndexDefs i2;
    TZIDConstraintDefs c2;
    TZIDPageIndexRoots r2;
    EXPECT_ZID_ERROR(LoadTableMetaData(d, f2, i2, c2, r2), c.code);
  }
  try {
    // Only two of the four count bytes are present, and the message reports the position, the
    // stream size, the 4-byte block and the 2 bytes read.
    TZIDMetaStream cut(std::vector<uint8_t>(good.begin(), good.begin() + 2));
    TZIDFieldDefs list;
    list.LoadFromStream(cut);
  } catch (const EZIDException& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot read from stream. Position = 0, Stream size = 2, Block size = 4, Bytes Read = 2 - Native "
                 "error: 10238");
  }
  TZIDMetaStream full;
  // A capacity of 3 lets only 3 of the 4 count bytes be written.
  full.SetCapacity(3);
  try {
    TZIDFieldDefs().SaveToStream(full);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot write to stream. Position = 0, Stream size = 3, Block size = 4, Bytes Write = 3 - Native "
                 "error: 10239");
  }
}

}  // namespace
}  // namespace zid

namespace zid {
namespace {

// Any damage to a stored description either loads or raises the engine's
// error; it never reads outside the stream (checked under the sanitizers).
TEST(MetadataDamage, RandomDamageLoadsOrRaises) {
  // This test does not use the fixture, so it sets the locale itself.
  SetUserLocaleName("en_US");
  TZIDBaseFieldManager fields;
  AddField(fields.FieldDefs(), "Placa", kDtString, 8, 1);
  AddField(fields.FieldDefs(), "Obs", kDtMemo, 0, 2);
  TZIDVariant d;
  d.SetText("Sim");
  AddField(fields.FieldDefs(), "Basc2", kDtString, 3, 3).SetDefaultValue(d);
  fields.Prepare();
  TZIDIndexDefs indexes;
  AddIndex(indexes, "Ix", {"Placa", "Basc2"}, {"DESC", ""}, {"", ""}, 4);
  TZIDConstraintDefs constraints;
  auto u = std::make_unique<TZIDConstraintDefUnique>();
  u->Name = "C_Unique$Placa";
  u->KeyColumns = {{"Placa", 1}};
  constraints.Add(std::move(u));
  auto c = std::make_unique<TZIDConstraintDefCheck>();
  c->Name = "$C_Check$Fila$Basc2";
  c->MinValue.SetText("A");
  constraints.Add(std::move(c));
  TZIDMetaStream s;
  SaveTableMetaData(s, fields, indexes, constraints, {1, 2});
  const std::vector<uint8_t> good = s.Bytes();

  uint32_t seed = 12345;
  // A linear congruential step with a fixed seed, so every run applies the same damage; the low 8
  // bits of the state are dropped.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  int raised = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    // Each round overwrites one to three bytes at random offsets.
    const int hits = 1 + static_cast<int>(next() % 3);
    for (int h = 0; h < hits; ++h) bytes[next() % bytes.size()] = static_cast<uint8_t>(next());
    // Every fifth round also cuts the stream to a random length shorter than the whole.
    if (round % 5 == 0) bytes.resize(next() % bytes.size());
    TZIDMetaStream damaged(bytes);
    TZIDBaseFieldManager f2;
    TZIDIndexDefs i2;
    TZIDConstraintDefs c2;
    TZIDPageIndexRoots r2;
    try {
      LoadTableMetaData(damaged, f2, i2, c2, r2);
      // When loading succeeds with at least one field, a record the size of MemoryRecordSize is
      // built and initialised, so the loaded sizes and offsets are used.
      if (f2.FieldCount() > 0) {
        std::vector<uint8_t> rec(static_cast<size_t>(f2.MemoryRecordSize()));
        f2.InitRecord(rec.data(), true);
      }
    } catch (const EZIDException&) {
      ++raised;
    }
  }
  // Over a third of the 3000 rounds must end in the engine's error.
  EXPECT_GT(raised, 1000);
}

}  // namespace
}  // namespace zid
