// The station's main window `TMainUnit`: builds every control at its place
// ("Gestão de Filas", 745 x 501, fixed, centred), owns the intake server,
// the status display, the grid and the commands, and runs start-up (first
// show) and shutdown (close). Its database connection `DB1` and queue table
// `FilaT` are handed in, so the same window runs on the in-memory table or
// the engine's; message boxes go through the handed-in MessagePresenter.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "param_ini.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class IntakeServer;
class LegendDot;
class MessagePresenter;
class QueueCommands;
class QueueDatabase;
class QueueGrid;
class QueueTable;
class StatusDisplay;

class TMainUnit : public QWidget {
  Q_OBJECT
 public:
  // configPath: the settings file, normally "param.ini" beside the
  // executable (DefaultConfigPath()).
  TMainUnit(QueueDatabase& db1, QueueTable& filaT, MessagePresenter& messages, QString configPath,
            QWidget* parent = nullptr);
  ~TMainUnit() override;

  static QString DefaultConfigPath();

  // Start-up steps 1 to 8; a failing step is reported and the rest skipped,
  // and the status lines say the station is stopped, and why, until it
  // closes. Runs by itself on the first show; running it again does nothing.
  void StartUp();
  bool Running() const { return running_; }
  const StationSettings& Settings() const { return settings_; }

  // The controls and members, by their names.
  QLabel* Label1() const { return label1_; }
  QLabel* Image1() const { return image1_; }
  QGroupBox* GB1() const { return gb1_; }
  QueueGrid* Grid3() const { return grid3_; }
  QComboBox* CB1() const { return cb1_; }
  QPushButton* BtnChamaCais() const { return btnChamaCais_; }
  QPushButton* BtnDispCais() const { return btnDispCais_; }
  QLabel* LblMsg() const { return lblMsg_; }
  QLabel* LbLResp() const { return lbLResp_; }
  QPushButton* Fechar() const { return fechar_; }
  LegendDot* Shape1() const { return shape1_; }
  LegendDot* Shape2() const { return shape2_; }
  IntakeServer& Server1() { return *server1_; }
  StatusDisplay& Status() { return *status_; }
  QueueCommands& Commands() { return *commands_; }

 public slots:
  void BtnChamaCaisClick();
  void BtnDispCaisClick();
  // Closes the station at any moment (SIGINT, SIGTERM): every question or
  // message box open now or opening later is answered with its safe
  // default (No, Cancel), a start-up under way stops before it listens,
  // and the window then closes like `Fechar`. A second call does not wait
  // for the event loop: the close runs at once (once a start-up under way
  // has returned), and ShutDownDone comes again when it is already over.
  void Terminate();

 signals:
  void StartUpDone();
  // The shutdown sequence is over (the database is disconnected): the
  // program ends here, whatever boxes are still open. Boxes that show
  // after the window closed would otherwise keep the event loop running.
  void ShutDownDone();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  // Steps 1 to 8, raising the first failure; a close asked for meanwhile
  // stops them before the station listens.
  void RunStartUpSteps();
  void ShutDown();
  // Closes the table and disconnects, quietly: the start-up's error says why.
  void LeaveQueue();

  QueueDatabase& db1_;
  QueueTable& filaT_;
  MessagePresenter& messages_;
  QString configPath_;
  StationSettings settings_;
  bool startUpQueued_ = false;
  bool startedUp_ = false;
  bool running_ = false;
  bool shutDown_ = false;
  bool shutDownOver_ = false;
  bool terminating_ = false;
  // A close asked for while the start-up runs (the engine may be inside
  // its own dialog, half-way through the connect) waits for its end.
  bool startingUp_ = false;
  bool closeWanted_ = false;

  QLabel* label1_ = nullptr;
  QLabel* image1_ = nullptr;
  QGroupBox* gb1_ = nullptr;
  QueueGrid* grid3_ = nullptr;
  QComboBox* cb1_ = nullptr;
  QPushButton* btnChamaCais_ = nullptr;
  QPushButton* btnDispCais_ = nullptr;
  LegendDot* shape1_ = nullptr;
  LegendDot* shape2_ = nullptr;
  QLabel* label2_ = nullptr;
  QLabel* label3_ = nullptr;
  QLabel* lblMsg_ = nullptr;
  QLabel* lbLResp_ = nullptr;
  QPushButton* fechar_ = nullptr;
  std::unique_ptr<StatusDisplay> status_;
  std::unique_ptr<IntakeServer> server1_;
  std::unique_ptr<QueueCommands> commands_;
};
