// The grid: a QTableView over a model that reads the queue table, a
// delegate that keeps the state colours on the selected row, and a narrow
// vertical header that draws the current-record indicator.
#include "queue_grid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "message_presenter.h"
#include "record_line.h"

namespace {

// One grid column: the table field it shows, its header title (UTF-8, which "Serviço" needs) and
// its starting width in pixels; kColumns is indexed by column number.
struct Column {
  const char* field;
  const char* title;
  int width;
};
const Column kColumns[] = {
    {"Matricula", "Matricula", 91},
    {"Tipo", "Serviço", 102},
    {"Produto", "Produto", 257},
    {"Origem", "Origem/Destino", 214},
};
// Must equal the number of entries in kColumns, since data and headerData index kColumns with any
// column below it.
constexpr int kColumnCount = 4;
// The vertical header's width in pixels, used both for its size hint and for the fixed width the
// grid sets.
constexpr int kIndicatorWidth = 12;

// The state colour replaces the selection highlight: the selected row keeps
// the colour of its state, and the indicator shows which row is current.
class StateColourDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // With State_Selected cleared, the style paints the row's BackgroundRole colour instead of the
  // highlight; the selection model still holds the selected row.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_Selected;
  }
};

// The indicator column: a black triangle beside the current record.
class IndicatorHeader : public QHeaderView {
 public:
  explicit IndicatorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}

 protected:
  // Every section gets the window background and a bottom and right border; only the section of
  // the view's current row also gets a triangle, 5 px wide and 9 px tall, centred and pointing
  // right. save and restore keep the pen, brush and antialiasing out of the next section.
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
    painter->save();
    painter->fillRect(rect, palette().color(QPalette::Window));
    painter->setPen(palette().color(QPalette::Mid));
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->drawLine(rect.topRight(), rect.bottomRight());
    const auto* view = static_cast<const QTableView*>(parentWidget());
    if (view->currentIndex().isValid() && view->currentIndex().row() == logicalIndex) {
      const QPointF c = QRectF(rect).center();
      const QPointF tri[3] = {{c.x() - 2.5, c.y() - 4.5}, {c.x() - 2.5, c.y() + 4.5}, {c.x() + 2.5, c.y()}};
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(Qt::NoPen);
      painter->setBrush(Qt::black);
      painter->drawPolygon(tri, 3);
    }
    painter->restore();
  }
  // The header's width is fixed; the base class would read the titles of
  // up to two hundred rows to size it, after every reload.
  QSize sizeHint() const override { return {kIndicatorWidth, defaultSectionSize()}; }
};

}  // namespace

// rows_ is a cached count: the model reports it, not the table's live count, until Reload, so the
// rows stay stable while a change waits for its frame.
QueueGridModel::QueueGridModel(QueueTable& table, QObject* parent) : QAbstractTableModel(parent), table_(table) {
  rows_ = table_.RecordCount();
}

int QueueGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int QueueGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

void QueueGridModel::Reload() {
  beginResetModel();
  rows_ = table_.RecordCount();
  endResetModel();
}

// Only an exact "00-00-0000" means waiting; any other text, and a null field, which never equals a
// QString, shows the called colour.
QColor QueueGridModel::RowColour(int row) const {
  const FieldValue called = table_.RowField(row, QStringLiteral("DataEntVostr"));
  return called == QString::fromLatin1(kWaitingMarker) ? grid_colour::kWaiting : grid_colour::kCalled;
}

QVariant QueueGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || index.column() >= kColumnCount) return {};
  try {
    switch (role) {
      case Qt::DisplayRole:
        return table_.RowField(index.row(), QString::fromLatin1(kColumns[index.column()].field)).value_or(QString());
      case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
      case Qt::BackgroundRole:
        return RowColour(index.row());
      case Qt::ForegroundRole:
        // Fixed black text stays readable on both state colours, whatever the palette.
        return QColor(Qt::black);
      default:
        return {};
    }
  } catch (const std::exception&) {
    // Painting never raises: a row the table cannot read shows empty.
    return {};
  }
}

// Only the horizontal header has titles; the vertical one gets nothing, because IndicatorHeader
// paints its own sections.
QVariant QueueGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && section >= 0 && section < kColumnCount) {
    if (role == Qt::DisplayRole) return QString::fromUtf8(kColumns[section].title);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  }
  return {};
}

Qt::ItemFlags QueueGridModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QueueGrid::QueueGrid(QueueTable& table, MessagePresenter& messages, QWidget* parent)
    : QTableView(parent), table_(table), messages_(messages), model_(table), pace_([this] { ShowPending(); }) {
  setObjectName(QStringLiteral("Grid3"));
  QFont gridFont(QStringLiteral("Tahoma"));
  gridFont.setPixelSize(16);
  setFont(gridFont);
  horizontalHeader()->setFont(gridFont);
  setVerticalHeader(new IndicatorHeader(this));
  setModel(&model_);
  setItemDelegate(new StateColourDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  verticalHeader()->setFixedWidth(kIndicatorWidth);
  for (int c = 0; c < kColumnCount; ++c) setColumnWidth(c, kColumns[c].width);
  QPalette p = palette();
  p.setColor(QPalette::Button, p.color(QPalette::Window));
  horizontalHeader()->setPalette(p);

  // Fires for the operator's moves and for the grid's own; following_ tells them apart in
  // RowSelected.
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { RowSelected(current); });
  // The table keeps one observer; the destructor clears it so the table never calls into a
  // destroyed grid.
  table_.SetObserver([this](QueueTable::Change change) { TableChanged(change); });
  ShowCurrentRecord();
}

QueueGrid::~QueueGrid() { table_.SetObserver(nullptr); }

// Only Data marks a reload as due; a Current change leaves the model as it is and only moves the
// selection when ShowPending runs.
void QueueGrid::TableChanged(QueueTable::Change change) {
  if (change == QueueTable::Change::Data) dataPending_ = true;
  // Moving the current record alone is cheap; a reload opens a frame.
  pace_.Changed(change == QueueTable::Change::Data);
}

void QueueGrid::ShowPending() {
  if (dataPending_) {
    dataPending_ = false;
    // following_ is held through the reset because a model reset drops the current index and can
    // report a row change, which RowSelected must not turn into a move of the table.
    following_ = true;
    model_.Reload();
    following_ = false;
  }
  // Runs even without a reload, to reapply the selection a reset cleared or to follow a moved
  // current record.
  ShowCurrentRecord();
}

void QueueGrid::ShowCurrentRecord() {
  following_ = true;
  const int row = table_.CurrentRow();
  if (row >= 0 && row < model_.rowCount()) {
    // Keeps the column the view already has: current at column 2 and the table moving to row 5
    // gives index (5, 2).
    const QModelIndex index = model_.index(row, currentIndex().isValid() ? currentIndex().column() : 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
  } else {
    // No current record, or a row the cached count does not yet include: nothing is selected.
    selectionModel()->clear();
  }
  following_ = false;
  // The header does not repaint on its own when the current row changes, so the triangle is
  // redrawn here.
  verticalHeader()->viewport()->update();
}

void QueueGrid::RowSelected(const QModelIndex& current) {
  verticalHeader()->viewport()->update();
  // Selection changes made while following the table, or a cleared selection, are not sent back to
  // it.
  if (following_ || !current.isValid()) return;
  Guarded(messages_, [&] {
    if (current.row() != table_.CurrentRow()) table_.MoveToRow(current.row());
  });
}

// Brings the model up to date before the base class maps the click onto a row, so the click lands
// on the record shown.
void QueueGrid::mousePressEvent(QMouseEvent* event) {
  // The operator acts on the table as it is now.
  pace_.ShowNow();
  QTableView::mousePressEvent(event);
}

void QueueGrid::keyPressEvent(QKeyEvent* event) {
  pace_.ShowNow();
  // Ctrl+Delete deletes the table's current record, which is the selected row, only when the table
  // has records and after confirmation; the key is consumed here and not passed on.
  if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
    Guarded(messages_, [&] {
      if (table_.RecordCount() > 0 && messages_.Confirm(QStringLiteral("Delete record?"))) table_.Delete();
    });
    return;
  }
  QTableView::keyPressEvent(event);
}
