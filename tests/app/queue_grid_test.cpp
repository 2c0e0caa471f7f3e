// The queue grid on real widgets: columns, state colours as painted,
// selection moving the current record, no editing, Ctrl+Delete.
#include "queue_grid.h"

#include <QHeaderView>
#include <QImage>

#include "station_fixture.h"

namespace {

class GridTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    WriteStationIni(0);
    Start();
  }
  QueueGrid& Grid() { return *Window().Grid3(); }
  void Add(const QString& plate, const std::optional<QString>& called) {
    Table().Last();
    Table().Append();
    for (int i = 0; i < kQueueFieldCount; ++i) {
      Table().SetField(QString::fromLatin1(kQueueFields[i]), QStringLiteral("%1-%2").arg(plate).arg(i));
    }
    Table().SetField(QStringLiteral("Matricula"), plate);
    Table().SetField(QStringLiteral("DataEntVostr"), called ? QVariant(*called) : QVariant());
    Table().Post();
  }
  // Waits until the grid shows every change made so far.
  void Settled() { QTRY_VERIFY_WITH_TIMEOUT(!Grid().ChangesPending(), 5000); }
  // The colour painted in the middle of a data cell.
  QColor Painted(int row, int column) {
    const QImage image = Grid().viewport()->grab().toImage();
    const QRect cell = Grid().visualRect(Grid().model()->index(row, column));
    return image.pixelColor(cell.left() + 3, cell.top() + 3);
  }
};

TEST_F(GridTest, ShowsFourCentredColumnsWithTheirTitlesAndWidths) {
  const QStringList titles = {"Matricula", "Serviço", "Produto", "Origem/Destino"};
  const int widths[] = {91, 102, 257, 214};
  ASSERT_EQ(Grid().model()->columnCount(), 4);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(Grid().model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles[c]);
    EXPECT_EQ(Grid().columnWidth(c), widths[c]);
  }
  EXPECT_EQ(Grid().model()->rowCount(), 0);  // an empty table is an empty grid

  Add(QStringLiteral("AB-12-CD"), QStringLiteral("00-00-0000"));
  Settled();
  const QModelIndex first = Grid().model()->index(0, 0);
  EXPECT_EQ(first.data().toString(), QStringLiteral("AB-12-CD"));
  EXPECT_EQ(Grid().model()->index(0, 1).data().toString(), QStringLiteral("AB-12-CD-3"));  // Tipo
  EXPECT_EQ(Grid().model()->index(0, 3).data().toString(), QStringLiteral("AB-12-CD-5"));  // Origem
  EXPECT_EQ(first.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
  // Widths the operator set survive the table's changes.
  Grid().setColumnWidth(2, 300);
  Add(QStringLiteral("EF-34-GH"), QStringLiteral("00-00-0000"));
  EXPECT_EQ(Grid().columnWidth(0), 91);
  EXPECT_EQ(Grid().columnWidth(2), 300);
  EXPECT_FALSE(first.flags() & Qt::ItemIsEditable);
  EXPECT_EQ(Grid().editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(GridTest, RowsArePaintedInTheColourOfTheirState) {
  Add(QStringLiteral("W"), QStringLiteral("00-00-0000"));
  Add(QStringLiteral("C"), QStringLiteral("07-03-2026"));
  Add(QStringLiteral("B"), QStringLiteral("          "));   // blanks count as called
  Add(QStringLiteral("N"), std::nullopt);                   // so does no value
  Add(QStringLiteral("L"), QStringLiteral("00-00-0000 "));  // only the exact marker waits
  const QColor expected[] = {grid_colour::kWaiting, grid_colour::kCalled, grid_colour::kCalled, grid_colour::kCalled,
                             grid_colour::kCalled};
  Table().MoveToRow(0);  // the selected row keeps its state colour too
  Settled();
  QApplication::processEvents();
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Grid().Model().RowColour(row), expected[row]);
    EXPECT_EQ(Painted(row, 2), expected[row]);
  }
}

TEST_F(GridTest, ClickingARowMakesItsRecordCurrent) {
  Add(QStringLiteral("A"), QStringLiteral("00-00-0000"));
  Add(QStringLiteral("B"), QStringLiteral("00-00-0000"));
  Add(QStringLiteral("C"), QStringLiteral("00-00-0000"));
  Settled();
  EXPECT_EQ(Grid().currentIndex().row(), 2);  // the new record is the selected row
  const QRect cell = Grid().visualRect(Grid().model()->index(0, 1));
  QTest::mouseClick(Grid().viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(Table().GetField(QStringLiteral("Matricula")), QStringLiteral("A"));
  Grid().setFocus();
  QTest::keyClick(&Grid(), Qt::Key_Down);
  EXPECT_EQ(Table().GetField(QStringLiteral("Matricula")), QStringLiteral("B"));
  QTest::keyClick(&Grid(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(Table().GetField(QStringLiteral("Matricula")), QStringLiteral("C"));
  EXPECT_EQ(Grid().selectionModel()->selectedRows().size(), 1);
}

TEST_F(GridTest, CtrlDeleteAsksFirst) {
  QTest::keyClick(&Grid(), Qt::Key_Delete, Qt::ControlModifier);  // empty table: no question
  EXPECT_TRUE(presenter_.questions.isEmpty());

  Add(QStringLiteral("A"), QStringLiteral("00-00-0000"));
  Add(QStringLiteral("B"), QStringLiteral("00-00-0000"));
  Table().MoveToRow(0);
  presenter_.answers = {false, true};
  QTest::keyClick(&Grid(), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(presenter_.questions, QStringList{"Delete record?"});
  EXPECT_EQ(Table().RecordCount(), 2);
  QTest::keyClick(&Grid(), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(Table().RecordCount(), 1);
  EXPECT_EQ(Table().GetField(QStringLiteral("Matricula")), QStringLiteral("B"));
  Settled();
  EXPECT_EQ(Grid().currentIndex().row(), 0);
  QTest::keyClick(&Grid(), Qt::Key_Delete);  // Delete alone does nothing
  EXPECT_EQ(Table().RecordCount(), 1);
  EXPECT_EQ(presenter_.questions.size(), 2);
}

// A burst of records (faster than the screen refreshes) is shown in one
// reload when the frame ends, not one reload per record, and the grid then
// shows every record with the newest one current.
TEST_F(GridTest, ABurstOfRecordsIsShownOncePerFrame) {
  Add(QStringLiteral("first"), QStringLiteral("00-00-0000"));
  Settled();
  QTest::qWait(2 * DisplayPace::kFrameMs);  // a quiet frame
  QSignalSpy reloads(&Grid().Model(), &QAbstractItemModel::modelReset);
  constexpr int kBurst = 200;
  for (int i = 0; i < kBurst; ++i) Add(QStringLiteral("R%1").arg(i), QStringLiteral("00-00-0000"));
  EXPECT_EQ(reloads.size(), 1);  // the first change of the frame shows at once
  EXPECT_TRUE(Grid().ChangesPending());
  Settled();
  EXPECT_EQ(reloads.size(), 2);  // the rest together at the frame's end
  EXPECT_EQ(Grid().model()->rowCount(), kBurst + 1);
  EXPECT_EQ(Grid().currentIndex().row(), kBurst);
  EXPECT_EQ(Grid().model()->index(kBurst, 0).data().toString(), QStringLiteral("R%1").arg(kBurst - 1));
}

}  // namespace
