// The queue table contract over the engine's table dataset.
#include "engine_queue_table.h"

#include <QDate>
#include <QTime>
#include <algorithm>

#include "stamps.h"
#include "station_error.h"
#include "windows1252.h"

namespace {

QString Decode(const std::optional<std::string>& text) {
    return DecodeWindows1252(QByteArray::fromStdString(*text));
}

FieldValue ToValue(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return Decode(text);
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
    } catch (...) {
    }
}

void EngineQueueDatabase::Connect() { db_.Open(); }

void EngineQueueDatabase::Disconnect() {
    for (EngineQueueTable* table : std::vector<EngineQueueTable*>(tables_)) table->Close();
    db_.Close();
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
    } catch (...) {
    }
    auto& tables = database_.tables_;
    tables.erase(std::remove(tables.begin(), tables.end(), this), tables.end());
}

void EngineQueueTable::Fail(const QString& message) const { throw EStationError(name_ + QStringLiteral(": ") + message); }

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
    table_.Post();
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
    table_.Delete();
    Changed(Change::Data);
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

Bookmark EngineQueueTable::GetBookmark() const {
    const zid::TZIDBookmark bookmark = table_.GetBookmark();
    return QByteArray(reinterpret_cast<const char*>(bookmark.data()), static_cast<qsizetype>(bookmark.size()));
}

static zid::TZIDBookmark ToEngine(const Bookmark& bookmark) {
    return zid::TZIDBookmark(bookmark.begin(), bookmark.end());
}

bool EngineQueueTable::BookmarkValid(const Bookmark& bookmark) const {
    return table_.Active() && !bookmark.isEmpty() && table_.BookmarkValid(ToEngine(bookmark));
}

FieldValue EngineQueueTable::GetFieldAt(const Bookmark& bookmark, const QString& name) const {
    CheckOpen();
    const zid::TZIDDataSetField& field = Field(name);
    return ToValue(table_.GetTextAt(ToEngine(bookmark), field));
}

bool EngineQueueTable::GotoBookmark(const Bookmark& bookmark) {
    CheckOpen();
    SettleBeforeMove();
    if (!BookmarkValid(bookmark)) return false;
    if (bookmark != GetBookmark()) {
        table_.GotoBookmark(ToEngine(bookmark));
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
        table_.Delete();
    } else {
        table_.GotoBookmark(ToEngine(bookmark));
        table_.Delete();
        if (BookmarkValid(current)) table_.GotoBookmark(ToEngine(current));
    }
    Changed(Change::Data);
    return true;
}
