// The queue grid `Grid3` and its link to the table (`DataSource1`): four
// centred columns (Matricula, "Serviço", Produto, "Origem/Destino"), each
// row yellow while its truck waits (DataEntVostr is "00-00-0000") and light
// green (colour 13434777) once called, an indicator column marking the
// current record, whole-row selection that makes the row's record current,
// no editing, and Ctrl+Delete with "Delete record?". The grid only reads the
// table and moves its current record; Ctrl+Delete is its one change.
//
// The grid follows the table at the display's pace (display_pace.h): a
// reload (records added, changed or removed) opens a frame, and a burst of
// records costs one reload and one repaint per frame, not one per record;
// moving the current record alone shows at once when no frame is open.
// Only the rows on screen are read and painted.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QTableView>

#include "display_pace.h"
#include "queue_table.h"

class MessagePresenter;

namespace grid_colour {
inline const QColor kWaiting{255, 255, 0};   // "Em Espera"
inline const QColor kCalled{153, 255, 204};  // "Em vostrelinha", colour value 13434777
}  // namespace grid_colour

// The table as rows and the grid's four columns (`DataSource1`).
class QueueGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit QueueGridModel(QueueTable& table, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The table changed: rows are read again.
  void Reload();

  // The row's state colour.
  QColor RowColour(int row) const;

 private:
  QueueTable& table_;
  int rows_ = 0;
};

class QueueGrid : public QTableView {
  Q_OBJECT
 public:
  QueueGrid(QueueTable& table, MessagePresenter& messages, QWidget* parent = nullptr);
  ~QueueGrid() override;

  QueueGridModel& Model() { return model_; }

  // True while a change of the table waits for the end of a frame.
  bool ChangesPending() const { return pace_.Pending(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void TableChanged(QueueTable::Change change);
  void ShowPending();        // what waits, now
  void ShowCurrentRecord();  // selection and indicator follow the table
  void RowSelected(const QModelIndex& current);

  QueueTable& table_;
  MessagePresenter& messages_;
  QueueGridModel model_;
  bool following_ = false;  // true while the grid follows the table
  bool dataPending_ = false;
  DisplayPace pace_;
};
