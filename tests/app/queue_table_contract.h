// The queue table contract as one typed suite: every implementation of
// QueueTable instantiates it with a factory, so the in-memory table and the
// engine-backed table answer to the same cases.
//
//   struct MyFactory { static std::unique_ptr<QueueTableEnv> Make(); };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Mine, QueueTableContract, ::testing::Types<MyFactory>);
//
// Make() returns a connected database holding an empty "Fila" table with
// the 25 queue fields, each text of FieldLength() characters; the suite
// opens the table itself.
#pragma once

#include <gtest/gtest.h>

#include <QDate>
#include <QTime>
#include <functional>
#include <memory>
#include <string>

#include "queue_database.h"
#include "queue_table.h"
#include "record_line.h"

class QueueTableEnv {
 public:
  virtual ~QueueTableEnv() = default;
  virtual QueueDatabase& Database() = 0;
  virtual QueueTable& Table() = 0;
  virtual int FieldLength() const = 0;
};

// The error text of a call, or "" when it did not raise.
inline std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

template <class Factory>
class QueueTableContract : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = Factory::Make();
    Table().Open();
  }
  void TearDown() override {
    if (env_) Table().Close();
  }

  QueueTable& Table() { return env_->Table(); }

  // Appends a record whose every field is "<tag>-<field number>".
  void AppendTagged(const QString& tag) {
    Table().Last();
    Table().Append();
    for (int i = 0; i < kQueueFieldCount; ++i) {
      Table().SetField(QString::fromLatin1(kQueueFields[i]), QStringLiteral("%1-%2").arg(tag).arg(i));
    }
    Table().Post();
  }
  FieldValue Plate() { return Table().GetField(QStringLiteral("Matricula")); }
  static FieldValue PlateOf(const QString& tag) { return tag + QStringLiteral("-2"); }

  std::unique_ptr<QueueTableEnv> env_;
};

TYPED_TEST_SUITE_P(QueueTableContract);

TYPED_TEST_P(QueueTableContract, EmptyTableHasNoCurrentRecord) {
  QueueTable& t = this->Table();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(t.CurrentRow(), -1);
  EXPECT_TRUE(t.GetBookmark().isEmpty());
  for (const char* name : kQueueFields) EXPECT_EQ(t.GetField(QString::fromLatin1(name)), std::nullopt) << name;
  EXPECT_EQ(ErrorOf([&] { t.Delete(); }),
            t.Name().toStdString() + ": Cannot perform this operation on an empty dataset");
}

TYPED_TEST_P(QueueTableContract, PostedRecordsComeInArrivalOrderAndTheNewOneIsCurrent) {
  QueueTable& t = this->Table();
  const QStringList tags = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
  for (int n = 0; n < tags.size(); ++n) {
    this->AppendTagged(tags[n]);
    EXPECT_EQ(t.RecordCount(), n + 1);
    EXPECT_EQ(t.CurrentRow(), n);
    EXPECT_EQ(this->Plate(), this->PlateOf(tags[n]));
  }
  for (int i = 0; i < kQueueFieldCount; ++i) {
    EXPECT_EQ(t.RowField(1, QString::fromLatin1(kQueueFields[i])), QStringLiteral("B-%1").arg(i));
  }
  t.MoveToRow(0);
  EXPECT_EQ(this->Plate(), this->PlateOf(QStringLiteral("A")));
  t.Last();
  EXPECT_EQ(this->Plate(), this->PlateOf(QStringLiteral("C")));
}

TYPED_TEST_P(QueueTableContract, DeleteMakesTheSuccessorOrTheNewLastCurrent) {
  struct Case {
    int records;
    int deleteRow;
    const char* currentAfter;  // plate tag of the current record, nullptr for none
  };
  const Case cases[] = {{1, 0, nullptr}, {3, 2, "R1"}, {3, 1, "R2"}, {3, 0, "R1"}};
  for (const Case& c : cases) {
    this->TearDown();
    this->SetUp();
    QueueTable& t = this->Table();
    for (int i = 0; i < c.records; ++i) this->AppendTagged(QStringLiteral("R%1").arg(i));
    t.MoveToRow(c.deleteRow);
    t.Delete();
    SCOPED_TRACE(testing::Message() << c.records << " records, delete row " << c.deleteRow);
    EXPECT_EQ(t.RecordCount(), c.records - 1);
    if (c.currentAfter) {
      EXPECT_EQ(this->Plate(), this->PlateOf(QString::fromLatin1(c.currentAfter)));
    } else {
      EXPECT_EQ(t.CurrentRow(), -1);
      EXPECT_EQ(this->Plate(), std::nullopt);
    }
  }
}

TYPED_TEST_P(QueueTableContract, SetFieldCutsClearsAndStampsText) {
  QueueTable& t = this->Table();
  const int length = this->env_->FieldLength();
  const QString longText = QString(length, QLatin1Char('x')) + QStringLiteral("tail");
  this->AppendTagged(QStringLiteral("A"));
  t.Edit();
  t.SetField(QStringLiteral("Produto"), longText);
  t.SetField(QStringLiteral("Origem"), QString());
  t.SetField(QStringLiteral("Cont"), QVariant());
  t.SetField(QStringLiteral("DataEntVostr"), QDate(2026, 3, 7));
  t.SetField(QStringLiteral("HoraEntVostr"), QTime(9, 5, 3));
  t.SetField(QStringLiteral("Tipo"), QStringLiteral("  Carga  "));
  t.Post();
  EXPECT_EQ(t.GetField(QStringLiteral("Produto")), longText.left(length));
  EXPECT_EQ(t.GetField(QStringLiteral("Origem")), std::nullopt);
  EXPECT_EQ(t.GetField(QStringLiteral("Cont")), std::nullopt);
  EXPECT_EQ(t.GetField(QStringLiteral("DataEntVostr")), QStringLiteral("07-03-2026"));
  EXPECT_EQ(t.GetField(QStringLiteral("HoraEntVostr")), QStringLiteral("09:05:03"));
  EXPECT_EQ(t.GetField(QStringLiteral("Tipo")), QStringLiteral("  Carga  "));
  EXPECT_EQ(t.GetField(QStringLiteral("Matricula")), QStringLiteral("A-2"));  // untouched fields stay
  EXPECT_EQ(t.RecordCount(), 1);
}

TYPED_TEST_P(QueueTableContract, UnknownFieldIsReportedWithTheTableName) {
  QueueTable& t = this->Table();
  const std::string expected = t.Name().toStdString() + ": Field 'Peso' not found";
  EXPECT_EQ(ErrorOf([&] { t.GetField(QStringLiteral("Peso")); }), expected);
  t.Append();
  EXPECT_EQ(ErrorOf([&] { t.SetField(QStringLiteral("Peso"), QStringLiteral("1")); }), expected);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 0);
}

TYPED_TEST_P(QueueTableContract, CancelDiscardsThePendingRecord) {
  QueueTable& t = this->Table();
  this->AppendTagged(QStringLiteral("A"));
  this->AppendTagged(QStringLiteral("B"));
  t.MoveToRow(0);
  t.Append();
  t.SetField(QStringLiteral("Matricula"), QStringLiteral("ZZ"));
  EXPECT_TRUE(t.IsPending());
  t.Cancel();
  EXPECT_FALSE(t.IsPending());
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(this->Plate(), this->PlateOf(QStringLiteral("A")));

  t.Edit();
  t.SetField(QStringLiteral("Matricula"), QStringLiteral("ZZ"));
  EXPECT_EQ(this->Plate(), QStringLiteral("ZZ"));  // the pending value reads back
  t.Cancel();
  EXPECT_EQ(this->Plate(), this->PlateOf(QStringLiteral("A")));
}

TYPED_TEST_P(QueueTableContract, BookmarkNamesOneRecordWhileOthersComeAndGo) {
  QueueTable& t = this->Table();
  this->AppendTagged(QStringLiteral("A"));
  this->AppendTagged(QStringLiteral("B"));
  this->AppendTagged(QStringLiteral("C"));
  t.MoveToRow(1);
  const Bookmark b = t.GetBookmark();
  ASSERT_FALSE(b.isEmpty());

  t.MoveToRow(0);
  t.Delete();                               // A goes, B moves up a row
  this->AppendTagged(QStringLiteral("D"));  // D arrives and is current
  EXPECT_TRUE(t.BookmarkValid(b));
  EXPECT_EQ(t.GetFieldAt(b, QStringLiteral("Matricula")), this->PlateOf(QStringLiteral("B")));
  EXPECT_EQ(this->Plate(), this->PlateOf(QStringLiteral("D")));  // reading did not move

  // Deleting the named record leaves the current one alone.
  EXPECT_TRUE(t.DeleteAt(b));
  EXPECT_EQ(this->Plate(), this->PlateOf(QStringLiteral("D")));
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_FALSE(t.BookmarkValid(b));
  EXPECT_FALSE(t.DeleteAt(b));
  EXPECT_FALSE(t.GotoBookmark(b));
  EXPECT_EQ(t.GetFieldAt(b, QStringLiteral("Matricula")), std::nullopt);
  EXPECT_EQ(t.RecordCount(), 2);

  // A named record can be made current, edited and posted. (D may have
  // taken the place A left, so which record is first is not fixed.)
  t.MoveToRow(0);
  const Bookmark c = t.GetBookmark();
  const FieldValue other = this->Plate() == this->PlateOf(QStringLiteral("D")) ? this->PlateOf(QStringLiteral("C"))
                                                                               : this->PlateOf(QStringLiteral("D"));
  t.Last();
  ASSERT_TRUE(t.GotoBookmark(c));
  t.Edit();
  t.SetField(QStringLiteral("Posicao"), QStringLiteral("Basc2"));
  t.Post();
  EXPECT_EQ(t.GetFieldAt(c, QStringLiteral("Posicao")), QStringLiteral("Basc2"));
  EXPECT_EQ(t.GetBookmark(), c);

  // Deleting the named current record moves on like Delete.
  ASSERT_TRUE(t.DeleteAt(c));
  EXPECT_EQ(this->Plate(), other);
}

// A table may give a deleted record's place to the next new one; a bookmark
// still names only the record it was taken of, so a late acknowledgement
// for a truck that is gone deletes nothing, whichever way it went.
TYPED_TEST_P(QueueTableContract, ABookmarkNeverNamesTheRecordThatTookItsPlace) {
  for (const bool byBookmark : {false, true}) {
    this->TearDown();
    this->SetUp();
    QueueTable& t = this->Table();
    SCOPED_TRACE(byBookmark ? "deleted by bookmark" : "deleted as the current record");
    this->AppendTagged(QStringLiteral("A"));
    this->AppendTagged(QStringLiteral("B"));
    t.MoveToRow(0);
    const Bookmark a = t.GetBookmark();
    if (byBookmark) {
      t.Last();
      ASSERT_TRUE(t.DeleteAt(a));
    } else {
      t.Delete();
    }
    this->AppendTagged(QStringLiteral("C"));
    const Bookmark c = t.GetBookmark();
    EXPECT_NE(c, a);
    EXPECT_FALSE(t.BookmarkValid(a));
    EXPECT_EQ(t.GetFieldAt(a, QStringLiteral("Matricula")), std::nullopt);
    EXPECT_FALSE(t.GotoBookmark(a));
    EXPECT_FALSE(t.DeleteAt(a));
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(this->Plate(), this->PlateOf(QStringLiteral("C")));
    EXPECT_TRUE(t.BookmarkValid(c));
    EXPECT_EQ(t.GetFieldAt(c, QStringLiteral("Matricula")), this->PlateOf(QStringLiteral("C")));
  }
}

// Records posted in a transaction are stored together at its commit, or
// forgotten by its rollback; the table then has its last record current.
TYPED_TEST_P(QueueTableContract, ATransactionStoresItsRecordsTogetherOrForgetsThem) {
  QueueTable& t = this->Table();
  QueueDatabase& db = this->env_->Database();
  this->AppendTagged(QStringLiteral("A"));
  db.StartTransaction();
  this->AppendTagged(QStringLiteral("B"));
  this->AppendTagged(QStringLiteral("C"));
  EXPECT_EQ(t.RecordCount(), 3);
  db.Rollback();
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_FALSE(t.IsPending());
  EXPECT_EQ(this->Plate(), this->PlateOf(QStringLiteral("A")));

  db.StartTransaction();
  this->AppendTagged(QStringLiteral("D"));
  this->AppendTagged(QStringLiteral("E"));
  db.Commit();
  t.Close();
  t.Open();
  ASSERT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.RowField(1, QStringLiteral("Matricula")), this->PlateOf(QStringLiteral("D")));
  EXPECT_EQ(t.RowField(2, QStringLiteral("Matricula")), this->PlateOf(QStringLiteral("E")));
  EXPECT_FALSE(ErrorOf([&] { db.Commit(); }).empty());  // none open now
}

TYPED_TEST_P(QueueTableContract, RecordsOutliveCloseAndDisconnectClosesTheTable) {
  QueueTable& t = this->Table();
  this->AppendTagged(QStringLiteral("A"));
  t.Append();
  t.SetField(QStringLiteral("Matricula"), QStringLiteral("pending"));
  t.Close();
  EXPECT_FALSE(t.IsOpen());
  EXPECT_EQ(t.RecordCount(), 0);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(this->Plate(), this->PlateOf(QStringLiteral("A")));

  this->env_->Database().Disconnect();
  EXPECT_FALSE(t.IsOpen());
  EXPECT_FALSE(ErrorOf([&] { t.Open(); }).empty());
  this->env_->Database().Connect();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 1);
}

TYPED_TEST_P(QueueTableContract, ObserverHearsEveryChange) {
  QueueTable& t = this->Table();
  int data = 0;
  int moves = 0;
  t.SetObserver([&](QueueTable::Change c) { ++(c == QueueTable::Change::Data ? data : moves); });
  this->AppendTagged(QStringLiteral("A"));
  EXPECT_GE(data, 1);
  this->AppendTagged(QStringLiteral("B"));
  data = 0;
  t.MoveToRow(0);
  EXPECT_GE(moves + data, 1);
  data = 0;
  t.Delete();
  EXPECT_GE(data, 1);
  t.SetObserver(nullptr);
}

REGISTER_TYPED_TEST_SUITE_P(QueueTableContract, EmptyTableHasNoCurrentRecord,
                            PostedRecordsComeInArrivalOrderAndTheNewOneIsCurrent,
                            DeleteMakesTheSuccessorOrTheNewLastCurrent, SetFieldCutsClearsAndStampsText,
                            UnknownFieldIsReportedWithTheTableName, CancelDiscardsThePendingRecord,
                            BookmarkNamesOneRecordWhileOthersComeAndGo, ABookmarkNeverNamesTheRecordThatTookItsPlace,
                            ATransactionStoresItsRecordsTogetherOrForgetsThem,
                            RecordsOutliveCloseAndDisconnectClosesTheTable, ObserverHearsEveryChange);
