// The rebuild with the access layer's table copy: a file left not closed
// correctly is repaired on Yes and keeps every table, definition and record.
#include "access/table_copy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dataset_fixture.h"

namespace zid {
namespace {

class TableCopyTest : public test::DatasetFixture {};

TEST_F(TableCopyTest, RepairKeepsEveryRecordAndDefinition) {
  CreateTable("Fila", {{"Matricula", kDtString, 15, true}, {"Peso", kDtInteger, 0}});
  CreateTable("Outra", {{"Nome", kDtString, 5}});
  {
    auto t = MakeDataset("Fila");
    t->Open();
    for (int i = 0; i < 300; ++i) {
      t->Append();
      t->SetText(t->FieldByName("Matricula"), "AA-" + std::to_string(i));
      if (i % 3) {
        const int32_t peso = i * 10;
        t->SetData(t->FieldByName("Peso"), &peso);
      }
      t->Post();
    }
    t->SetRecNo(7);
    t->Delete();  // a gap the copy must not fill with anything
  }
  db.Close();
  const std::uint8_t committing = 1;
  test::PatchFile("t.zid", test::kCloseStateOffset, &committing, 1);

  auto user = std::make_shared<test::RecordingInteraction>();
  user->answerYes = true;
  test::InteractionScope scope(user);
  db.Open();
  EXPECT_EQ(user->questions.size(), 1u);
  EXPECT_TRUE(user->warnings.empty()) << user->warnings.front();
  EXPECT_FALSE(std::filesystem::exists("t.zid.tmp"));
  EXPECT_EQ(test::ReadByteOf("t.zid", test::kCloseStateOffset), 2);
  EXPECT_EQ(db.GetTableNames(), (std::vector<std::string>{"Fila", "Outra"}));

  auto t = MakeDataset("Fila");
  t->Open();
  EXPECT_EQ(t->RecordCount(), 299);
  EXPECT_TRUE(t->FieldByName("Matricula").Required);
  std::vector<std::string> plates = Column(*t, "Matricula");
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i)
    if (i != 6) expected.push_back("AA-" + std::to_string(i));
  std::sort(plates.begin(), plates.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(plates, expected);
  t->First();
  for (int i = 0; i < 5; ++i) t->Next();  // "AA-5": weighed
  int32_t peso = 0;
  EXPECT_EQ(Text(*t, "Matricula"), "AA-5");
  ASSERT_TRUE(t->GetData(t->FieldByName("Peso"), &peso));
  EXPECT_EQ(peso, 50);
  t->Prior();
  t->Prior();  // "AA-3": no weight
  EXPECT_FALSE(t->GetData(t->FieldByName("Peso"), &peso));
}

}  // namespace
}  // namespace zid
