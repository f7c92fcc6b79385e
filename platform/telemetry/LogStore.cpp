/*
 * Persists pending telemetry payloads in an SQLite table and keeps their number within a capacity.
 * open() creates the folder and opens the database through openDatabase. If that fails, it moves
 * the file aside, tries once more on a fresh file, and then loads the row count into count_.
 * append inserts a payload and trims the oldest rows in one transaction, adding the trimmed number
 * to the 'dropped' counter. oldest and remove let a sender read a batch and delete it once
 * acknowledged. Each member function defined here except the constructor, destructor and open
 * takes mutex_.
 */
#include "platform/telemetry/LogStore.hpp"

#include <sqlite3.h>

#include <chrono>
#include <string_view>

namespace platform::telemetry {
namespace {

// AUTOINCREMENT makes ids rise and never be reused, so ORDER BY id is insertion order. The
// 'dropped' row is seeded once, and OR IGNORE leaves it untouched on later opens.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS logs (id INTEGER PRIMARY KEY AUTOINCREMENT, payload TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO counters (name, value) VALUES ('dropped', 0);";

// A prepared statement that finalises itself.
class Statement {
 public:
  // If preparation fails, stmt_ stays null and status_ is not SQLITE_OK. Callers check ok() before
  // using the statement, and finalizing a null statement is a harmless no-op.
  Statement(sqlite3* db, std::string_view sql) {
    status_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return status_ == SQLITE_OK; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int status_ = SQLITE_ERROR;
};

Error sqliteError(sqlite3* db, const std::string& what) {
  return Error("telemetry store: " + what + ": " + sqlite3_errmsg(db), sqlite3_errcode(db));
}

// Opens the file and makes sure it is a database with our tables.
Result<sqlite3*> openDatabase(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // FULLMUTEX makes SQLite serialize use of the handle across threads, in addition to mutex_.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    Error error = db ? sqliteError(db, "cannot open " + path.string())
                     : Error("telemetry store: cannot open " + path.string());
    sqlite3_close(db);
    return error;
  }
  // Waits up to 5 seconds for another connection's lock instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  // If any of these statements or the schema fails, the handle is closed and an error is returned,
  // which open() treats as a damaged file.
  const int status =
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA quick_check;",
                   nullptr, nullptr, &message);
  sqlite3_free(message);
  if (status != SQLITE_OK || sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error = sqliteError(db, "unusable database " + path.string());
    sqlite3_close(db);
    return error;
  }
  return db;
}

}  // namespace

Result<std::unique_ptr<LogStore>> LogStore::open(const std::filesystem::path& path,
                                                 std::size_t capacity) {
  // With zero capacity every append would delete all rows, including the log it had just stored,
  // because excess would equal stored.
  if (capacity == 0) return Error("telemetry store: the capacity must be at least 1");
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    return Error(
        "telemetry store: cannot create " + path.parent_path().string() + ": " + error.message(),
        error.value());
  }
  auto db = openDatabase(path);
  if (!db.ok()) {
    // Keep the damaged file for inspection and start again.
    const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
    const auto aside = path.string() + ".corrupt-" + std::to_string(stamp);
    std::filesystem::rename(path, aside, error);
    // If the file cannot be moved aside, the first open error is returned, since reopening the
    // same file would fail the same way.
    if (error) return db.error();
    // The old file's journal files are removed so the new database does not start with them;
    // failures to remove them are ignored.
    for (const char* suffix : {"-wal", "-shm"}) {
      std::filesystem::remove(path.string() + suffix, error);
    }
    db = openDatabase(path);
    if (!db.ok()) return db.error();
  }
  std::unique_ptr<LogStore> store(new LogStore(path, *db, capacity));
  auto rows = store->countRows();
  if (!rows.ok()) return rows.error();
  // count_ starts from the real row count, because earlier runs may have left logs behind.
  store->count_ = *rows;
  return store;
}

LogStore::LogStore(std::filesystem::path path, sqlite3* db, std::size_t capacity)
    : path_(std::move(path)), db_(db), capacity_(capacity) {}

LogStore::~LogStore() { sqlite3_close(db_); }

Result<void> LogStore::execute(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return sqliteError(db_, sql);
  }
  return {};
}

Result<std::size_t> LogStore::countRows() {
  Statement select(db_, "SELECT COUNT(*) FROM logs");
  if (!select.ok() || sqlite3_step(select.get()) != SQLITE_ROW) return sqliteError(db_, "count");
  return static_cast<std::size_t>(sqlite3_column_int64(select.get(), 0));
}

Result<void> LogStore::append(const std::string& payload) {
  std::lock_guard lock(mutex_);
  // IMMEDIATE takes the write lock at once, so the insert and the trim that follows cannot be
  // interleaved with another connection's write.
  if (auto begun = execute("BEGIN IMMEDIATE"); !begun.ok()) return begun;
  auto fail = [this](Error error) -> Result<void> {
    (void)execute("ROLLBACK");
    return error;
  };

  Statement insert(db_, "INSERT INTO logs (payload) VALUES (?)");
  if (!insert.ok()) return fail(sqliteError(db_, "insert"));
  // SQLITE_STATIC is sufficient here because payload outlives the statement, which is finalized
  // before append returns.
  sqlite3_bind_text(insert.get(), 1, payload.data(), static_cast<int>(payload.size()),
                    SQLITE_STATIC);
  if (sqlite3_step(insert.get()) != SQLITE_DONE) return fail(sqliteError(db_, "insert"));

  // Example with capacity 3 and count_ 3: stored becomes 4 and excess 1, so the row with the
  // lowest id is deleted, 'dropped' grows by 1, and stored returns to 3.
  std::size_t stored = count_ + 1;
  if (stored > capacity_) {
    const auto excess = static_cast<sqlite3_int64>(stored - capacity_);
    Statement drop(db_, "DELETE FROM logs WHERE id IN (SELECT id FROM logs ORDER BY id LIMIT ?)");
    Statement count(db_, "UPDATE counters SET value = value + ? WHERE name = 'dropped'");
    if (!drop.ok() || !count.ok()) return fail(sqliteError(db_, "drop"));
    sqlite3_bind_int64(drop.get(), 1, excess);
    if (sqlite3_step(drop.get()) != SQLITE_DONE) return fail(sqliteError(db_, "drop"));
    // The counter and stored are adjusted by the rows the DELETE actually removed, as reported by
    // sqlite3_changes.
    const int dropped = sqlite3_changes(db_);
    sqlite3_bind_int64(count.get(), 1, dropped);
    if (sqlite3_step(count.get()) != SQLITE_DONE) return fail(sqliteError(db_, "drop"));
    stored -= static_cast<std::size_t>(dropped);
  }
  if (auto committed = execute("COMMIT"); !committed.ok()) return fail(committed.error());
  // count_ changes only after a successful commit, so a rolled-back append leaves it matching the
  // table.
  count_ = stored;
  return {};
}

Result<std::vector<StoredLog>> LogStore::oldest(std::size_t limit) {
  std::lock_guard lock(mutex_);
  Statement select(db_, "SELECT id, payload FROM logs ORDER BY id LIMIT ?");
  if (!select.ok()) return sqliteError(db_, "select");
  sqlite3_bind_int64(select.get(), 1, static_cast<sqlite3_int64>(limit));
  std::vector<StoredLog> logs;
  int status = SQLITE_ROW;
  while ((status = sqlite3_step(select.get())) == SQLITE_ROW) {
    StoredLog log;
    log.id = sqlite3_column_int64(select.get(), 0);
    const auto* text = sqlite3_column_text(select.get(), 1);
    const int length = sqlite3_column_bytes(select.get(), 1);
    if (text != nullptr) {
      log.payload.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    }
    logs.push_back(std::move(log));
  }
  // Any step result other than SQLITE_DONE ends the loop as an error, and the rows read so far are
  // discarded.
  if (status != SQLITE_DONE) return sqliteError(db_, "select");
  return logs;
}

Result<void> LogStore::remove(const std::vector<std::int64_t>& ids, std::uint64_t droppedReported) {
  std::lock_guard lock(mutex_);
  if (auto begun = execute("BEGIN IMMEDIATE"); !begun.ok()) return begun;
  Statement erase(db_, "DELETE FROM logs WHERE id = ?");
  // MAX(0, ...) keeps the counter from going below zero when more drops are reported than it
  // currently holds.
  Statement count(db_, "UPDATE counters SET value = MAX(0, value - ?) WHERE name = 'dropped'");
  if (!erase.ok() || !count.ok()) {
    (void)execute("ROLLBACK");
    return sqliteError(db_, "delete");
  }
  // An id that is already gone deletes nothing and is not an error. The statement is reset after
  // each step so it can run again with the next binding.
  for (const auto id : ids) {
    sqlite3_bind_int64(erase.get(), 1, id);
    if (sqlite3_step(erase.get()) != SQLITE_DONE) {
      (void)execute("ROLLBACK");
      return sqliteError(db_, "delete");
    }
    sqlite3_reset(erase.get());
  }
  sqlite3_bind_int64(count.get(), 1, static_cast<sqlite3_int64>(droppedReported));
  if (sqlite3_step(count.get()) != SQLITE_DONE) {
    (void)execute("ROLLBACK");
    return sqliteError(db_, "delete");
  }
  if (auto committed = execute("COMMIT"); !committed.ok()) {
    (void)execute("ROLLBACK");
    return committed;
  }
  // Sending runs off the main thread: count afresh here.
  if (auto rows = countRows(); rows.ok()) count_ = *rows;
  return {};
}

// Returns the cached count; no query is run.
std::size_t LogStore::count() {
  std::lock_guard lock(mutex_);
  return count_;
}

std::uint64_t LogStore::droppedCount() {
  std::lock_guard lock(mutex_);
  Statement select(db_, "SELECT value FROM counters WHERE name = 'dropped'");
  // If the counter cannot be read, this reports 0 drops.
  if (!select.ok() || sqlite3_step(select.get()) != SQLITE_ROW) return 0;
  return static_cast<std::uint64_t>(sqlite3_column_int64(select.get(), 0));
}

}  // namespace platform::telemetry
