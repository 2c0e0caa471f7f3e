// The queue table contract over the engine's table dataset.
#include "engine_queue_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <cerrno>

#include "access/engine_error.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "stamps.h"
#include "station_error.h"
#include "windows1252.h"

namespace {

QString Decode(const std::optional<std::string>& text) { return DecodeWindows1252(QByteArray::fromStdString(*text)); }

FieldValue ToValue(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Decode(text);
}

// The database file's name as the operator knows it, without its folder.
QString FileNameOf(const std::string& file) { return QFileInfo(QString::fromStdString(file)).fileName(); }

// The system's error number an engine message carries for a failed file
// operation ("... ErrorCode:28. ErrorMessage: ..."); 0 when it has none.
int SystemErrorOf(const QString& message) {
  static const QRegularExpression code(QStringLiteral("ErrorCode:(\\d+)\\. ErrorMessage: "));
  const QRegularExpressionMatch match = code.match(message);
  return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Whether the file system that holds file has less room left than the
// engine takes when a file grows (a few pages): a write that failed there
// failed for want of space.
bool NoRoomBeside(const std::string& file) {
  constexpr unsigned long long kGrowth = 64 * 1024;
  struct statvfs fs {};
  const QByteArray folder = QFile::encodeName(QFileInfo(QString::fromStdString(file)).absolutePath());
  if (::statvfs(folder.constData(), &fs) != 0) return false;
  return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kGrowth;
}

// Why the system refused to open the queue file for writing, in the
// operator's words (the system's own texts are in English).
QString WriteRefusalReason(int error) {
  switch (error) {
    case EROFS:
      return QStringLiteral("o sistema de arquivos é só de leitura");
    case EACCES:
    case EPERM:
      return QStringLiteral("sem permissão de escrita");
    case ETXTBSY:
    case EBUSY:
      return QStringLiteral("o arquivo está ocupado");
    case ENOENT:
      return QStringLiteral("o arquivo já não existe");
    case EIO:
      return QStringLiteral("erro de leitura ou escrita no disco");
    default:
      return QStringLiteral("erro %1 do sistema").arg(error);
  }
}

}  // namespace

EngineQueueDatabase::EngineQueueDatabase(const QString& fileName, const QString& name, const QString& databaseName)
    : name_(name), db_(name.toStdString()) {
  db_.SetDatabaseName(databaseName.toStdString());
  db_.SetDatabaseFileName(fileName.toStdString());
}

EngineQueueDatabase::~EngineQueueDatabase() {
  try {
    Disconnect();
  } catch (...) {}
}

void EngineQueueDatabase::Connect() { db_.Open(); }

void EngineQueueDatabase::Disconnect() {
  for (EngineQueueTable* table : std::vector<EngineQueueTable*>(tables_)) table->Close();
  db_.Close();
}

void EngineQueueDatabase::StartTransaction() { db_.StartTransaction(); }

void EngineQueueDatabase::Commit() {
  Writing([this] { db_.Commit(); });
}

template <class Write>
void EngineQueueDatabase::Writing(Write&& write) {
  try {
    write();
  } catch (const zid::EZIDException& e) {
    if (e.NativeCode() == zid::kNativeFileChangedOutside && !db_.NamesOpenFile()) {
      const OperatorText gone = FileGoneText();
      throw EStationError(gone.text, gone.brief);
    }
    RaiseIfDiskFull(e.what());
    throw;
  } catch (const zid::EZIDEngineError& e) {
    // A record operation's status carries the failure that caused it.
    RaiseIfDiskFull(e.what());
    throw;
  }
}

void EngineQueueDatabase::RaiseIfDiskFull(const char* message) const {
  // The engine's message stays for the box; the status line says in short
  // that the disk is full. The message names the system's error when a
  // file operation failed; an insert that found no room says only that it
  // failed, and the file system then tells.
  const int error = SystemErrorOf(QString::fromUtf8(message));
  if (error != ENOSPC && error != EFBIG && error != EDQUOT && !NoRoomBeside(db_.DatabaseFileName())) return;
  throw EStationError(QString::fromUtf8(message),
                      QStringLiteral("Disco cheio: %1 não pode ser gravado").arg(FileNameOf(db_.DatabaseFileName())));
}

OperatorText EngineQueueDatabase::FileGoneText() const {
  const QString name = FileNameOf(db_.DatabaseFileName());
  const bool replaced = QFileInfo::exists(QString::fromStdString(db_.DatabaseFileName()));
  const QString text = replaced ? QStringLiteral(
                                      "O arquivo %1 foi substituído por outro com a estação aberta: nada mais pode ser "
                                      "gravado. Feche a estação e abra-a de novo")
                                : QStringLiteral(
                                      "O arquivo %1 foi removido com a estação aberta: nada mais pode ser gravado. "
                                      "Feche a estação e reponha o arquivo antes de abri-la de novo");
  const QString brief = replaced ? QStringLiteral("%1 substituído — feche a estação e abra-a de novo")
                                 : QStringLiteral("%1 removido — feche a estação e reponha o arquivo");
  return {text.arg(name) + QStringLiteral(" - Native error: %1").arg(zid::kNativeFileChangedOutside), brief.arg(name)};
}

void EngineQueueDatabase::Rollback() {
  try {
    db_.Rollback();
  } catch (...) {
    // What the tables show may be gone all the same: they read again,
    // and the rollback's own error is the one raised.
    for (EngineQueueTable* table : tables_) {
      try {
        table->RolledBack();
      } catch (...) {}
    }
    throw;
  }
  for (EngineQueueTable* table : tables_) table->RolledBack();
}

void EngineQueueTable::RolledBack() {
  if (!table_.Active()) return;
  // The dataset's buffers may still hold what was forgotten: read again.
  if (IsPending()) table_.Cancel();
  table_.Last();
  Changed(Change::Data);
}

EngineQueueTable::EngineQueueTable(EngineQueueDatabase& database, const QString& tableName, const QString& name)
    : database_(database), name_(name), table_(name.toStdString()) {
  table_.SetDatabaseName(database.db_.DatabaseName());
  table_.SetTableName(EncodeWindows1252(tableName).toStdString());
  database_.tables_.push_back(this);
}

EngineQueueTable::~EngineQueueTable() {
  try {
    table_.Close();
  } catch (...) {}
  auto& tables = database_.tables_;
  tables.erase(std::remove(tables.begin(), tables.end(), this), tables.end());
}

void EngineQueueTable::Fail(const QString& message) const {
  throw EStationError(name_ + QStringLiteral(": ") + message);
}

void EngineQueueTable::CheckOpen() const {
  if (!table_.Active()) Fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

const zid::TZIDDataSetField& EngineQueueTable::Field(const QString& name) const {
  // A closed table has no fields, as the dataset drops its field objects.
  if (!table_.Active()) Fail(QStringLiteral("Field '%1' not found").arg(name));
  return table_.FieldByName(EncodeWindows1252(name).toStdString());
}

void EngineQueueTable::Changed(Change change) {
  rows_.clear();
  Notify(change);
}

void EngineQueueTable::SettleBeforeMove() {
  if (IsPending()) Post();
}

void EngineQueueTable::Open() {
  if (table_.Active()) return;
  // The station opens its table only on its connected DB1.
  if (!database_.Connected()) Fail(QStringLiteral("Database '%1' is not connected").arg(database_.Name()));
  table_.Open();
  Changed(Change::Data);
}

void EngineQueueTable::CheckWritable() const {
  CheckOpen();
  if (!table_.ReadOnly() && !database_.db_.ReadOnly()) return;
  // The engine opens a file it cannot write read-only without saying why;
  // the file itself tells: no write permission, a system that refuses to
  // open it for writing, or else another program holding it.
  const std::string& file = database_.db_.DatabaseFileName();
  const QString name = FileNameOf(file);
  int error = 0;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    error = EACCES;
  } else if (const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC); fd < 0) {
    error = errno;
  } else {
    ::close(fd);
  }
  if (error == 0) {
    throw EStationError(QStringLiteral("O arquivo %1 está a ser usado por outro programa").arg(name),
                        QStringLiteral("%1 em uso por outro programa").arg(name));
  }
  const QString reason = WriteRefusalReason(error);
  throw EStationError(QStringLiteral("O arquivo %1 não pode ser gravado: %2").arg(name, reason),
                      QStringLiteral("%1: %2").arg(name, reason));
}

void EngineQueueTable::Close() {
  if (!table_.Active()) return;
  table_.Close();
  Changed(Change::Data);
}

void EngineQueueTable::Last() {
  CheckOpen();
  SettleBeforeMove();
  table_.Last();
  Changed(Change::Current);
}

void EngineQueueTable::Append() {
  CheckOpen();
  SettleBeforeMove();
  table_.Append();
}

void EngineQueueTable::Edit() {
  CheckOpen();
  if (table_.State() == zid::TZIDDataSetState::Edit) return;
  SettleBeforeMove();
  if (table_.IsEmpty()) Fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
  table_.Edit();
}

void EngineQueueTable::SetField(const QString& name, const QVariant& value) {
  const zid::TZIDDataSetField& field = Field(name);
  if (!IsPending()) Fail(QStringLiteral("Dataset not in edit or insert mode"));
  if (value.isNull()) {
    table_.SetNull(field);
    return;
  }
  QString text;
  if (value.typeId() == QMetaType::QDate) {
    text = DateStamp(value.toDate());
  } else if (value.typeId() == QMetaType::QTime) {
    text = TimeStamp(value.toTime());
  } else {
    text = value.toString();
  }
  // The dataset cuts the text to the field's length; empty makes it null.
  table_.SetText(field, EncodeWindows1252(text).toStdString());
}

void EngineQueueTable::Post() {
  CheckOpen();
  if (!IsPending()) Fail(QStringLiteral("Dataset is not in insert or edit mode"));
  database_.Writing([this] { table_.Post(); });
  Changed(Change::Data);
}

void EngineQueueTable::Cancel() {
  if (!IsPending()) return;
  table_.Cancel();
  Changed(Change::Data);
}

bool EngineQueueTable::IsPending() const {
  const zid::TZIDDataSetState state = table_.State();
  return state == zid::TZIDDataSetState::Edit || state == zid::TZIDDataSetState::Insert;
}

void EngineQueueTable::Delete() {
  CheckOpen();
  if (table_.State() == zid::TZIDDataSetState::Insert) Cancel();
  SettleBeforeMove();
  DeleteCurrent();
  Changed(Change::Data);
}

void EngineQueueTable::DeleteCurrent() {
  const zid::TZIDBookmark place = table_.GetBookmark();
  database_.Writing([this] { table_.Delete(); });
  if (!place.empty()) ++deletions_[place];
}

FieldValue EngineQueueTable::GetField(const QString& name) const { return ToValue(table_.GetText(Field(name))); }

int EngineQueueTable::RecordCount() const { return static_cast<int>(table_.RecordCount()); }

int EngineQueueTable::CurrentRow() const {
  if (!table_.Active() || table_.State() == zid::TZIDDataSetState::Insert) return -1;
  const int64_t number = table_.RecNo();
  return number > 0 ? static_cast<int>(number - 1) : -1;
}

void EngineQueueTable::MoveToRow(int row) {
  CheckOpen();
  if (row < 0 || row >= RecordCount()) Fail(QStringLiteral("Record %1 out of range").arg(row));
  SettleBeforeMove();
  if (row == CurrentRow()) return;
  table_.SetRecNo(row + 1);
  Changed(Change::Current);
}

FieldValue EngineQueueTable::RowField(int row, const QString& name) const {
  CheckOpen();
  const zid::TZIDDataSetField& field = Field(name);
  if (row < 0) return std::nullopt;
  auto it = rows_.find(row);
  if (it == rows_.end()) {
    if (rows_.size() >= kCachedRows) rows_.clear();
    it = rows_.emplace(row, table_.GetTextsAtRecNo(row + 1)).first;
  }
  const auto& texts = it->second;
  if (static_cast<size_t>(field.FieldNo) >= texts.size()) return std::nullopt;
  return ToValue(texts[static_cast<size_t>(field.FieldNo)]);
}

namespace {
// A station bookmark: the engine's bookmark, then the deletion count of
// that place (4 bytes, little-endian).
constexpr qsizetype kCountSize = 4;
}  // namespace

Bookmark EngineQueueTable::GetBookmark() const {
  const zid::TZIDBookmark place = table_.GetBookmark();
  if (place.empty()) return {};
  const auto it = deletions_.find(place);
  const quint32 count = it == deletions_.end() ? 0 : it->second;
  Bookmark bookmark(reinterpret_cast<const char*>(place.data()), static_cast<qsizetype>(place.size()));
  for (int i = 0; i < kCountSize; ++i) bookmark.append(static_cast<char>((count >> (8 * i)) & 0xFF));
  return bookmark;
}

std::optional<zid::TZIDBookmark> EngineQueueTable::PlaceOf(const Bookmark& bookmark) const {
  if (bookmark.size() <= kCountSize) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(bookmark.constData());
  const qsizetype placeSize = bookmark.size() - kCountSize;
  zid::TZIDBookmark place(bytes, bytes + placeSize);
  quint32 count = 0;
  for (int i = 0; i < kCountSize; ++i) count |= static_cast<quint32>(bytes[placeSize + i]) << (8 * i);
  const auto it = deletions_.find(place);
  if (count != (it == deletions_.end() ? 0 : it->second)) return std::nullopt;
  return place;
}

bool EngineQueueTable::BookmarkValid(const Bookmark& bookmark) const {
  if (!table_.Active()) return false;
  const std::optional<zid::TZIDBookmark> place = PlaceOf(bookmark);
  return place && table_.BookmarkValid(*place);
}

FieldValue EngineQueueTable::GetFieldAt(const Bookmark& bookmark, const QString& name) const {
  CheckOpen();
  const zid::TZIDDataSetField& field = Field(name);
  if (!BookmarkValid(bookmark)) return std::nullopt;
  return ToValue(table_.GetTextAt(*PlaceOf(bookmark), field));
}

bool EngineQueueTable::GotoBookmark(const Bookmark& bookmark) {
  CheckOpen();
  SettleBeforeMove();
  if (!BookmarkValid(bookmark)) return false;
  if (bookmark != GetBookmark()) {
    table_.GotoBookmark(*PlaceOf(bookmark));
    Changed(Change::Current);
  }
  return true;
}

bool EngineQueueTable::DeleteAt(const Bookmark& bookmark) {
  CheckOpen();
  if (table_.State() == zid::TZIDDataSetState::Insert) Cancel();
  SettleBeforeMove();
  if (!BookmarkValid(bookmark)) return false;
  const Bookmark current = GetBookmark();
  if (bookmark == current) {
    DeleteCurrent();
  } else {
    table_.GotoBookmark(*PlaceOf(bookmark));
    DeleteCurrent();
    if (BookmarkValid(current)) table_.GotoBookmark(*PlaceOf(current));
  }
  Changed(Change::Data);
  return true;
}
