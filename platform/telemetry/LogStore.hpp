// The telemetry store: pending logs (events and crash reports, as JSON text)
// in an SQLite database, kept until the ingestion endpoint acknowledged them.
// Bounded: past its capacity the oldest logs are dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"

struct sqlite3;

namespace platform::telemetry {

struct StoredLog {
  std::int64_t id = 0;
  std::string payload;  // one JSON object
};

class LogStore {
 public:
  // Opens (or creates) the database at `path`. A file that is not a usable
  // database is moved aside (kept, with ".corrupt" added to its name) and a
  // new one is started, so a damaged store never stops telemetry.
  static Result<std::unique_ptr<LogStore>> open(const std::filesystem::path& path,
                                                std::size_t capacity);
  ~LogStore();
  LogStore(const LogStore&) = delete;
  LogStore& operator=(const LogStore&) = delete;

  // Stores one log at once (it survives the process ending right after).
  Result<void> append(const std::string& payload);
  // The oldest `limit` logs, oldest first.
  Result<std::vector<StoredLog>> oldest(std::size_t limit);
  // Deletes acknowledged logs, and takes `droppedReported` off the count of
  // dropped logs (the count that went out with them).
  Result<void> remove(const std::vector<std::int64_t>& ids, std::uint64_t droppedReported);

  std::size_t count();
  // How many logs were dropped to keep the store within its capacity and
  // have not been reported to the endpoint yet.
  std::uint64_t droppedCount();
  std::size_t capacity() const { return capacity_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  LogStore(std::filesystem::path path, sqlite3* db, std::size_t capacity);
  Result<void> execute(const char* sql);
  Result<std::size_t> countRows();

  std::filesystem::path path_;
  sqlite3* db_;
  std::size_t capacity_;
  std::mutex mutex_;
  // The number of stored logs, kept up to date by every change so that an
  // append needs no count of the table.
  std::size_t count_ = 0;
};

}  // namespace platform::telemetry
