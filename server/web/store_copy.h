// Copies of the store's database for the operator: a consistent backup taken while servers write
// to it, and the check of a copy or of a live data folder. Each opens a connection of its own;
// the running servers go on meanwhile. Main thread of the admin commands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tamovox::web {

// Pages copied so far and in all.
using BackupProgress = std::function<void(std::int64_t copied, std::int64_t total)>;

// Copies the database of dataDir to file with SQLite's online backup, from one read snapshot:
// every write committed before the backup began is in it, none that came later, however long
// it takes. The copy is written beside file, flushed and renamed onto it, a single file (no
// write-ahead log) that `check` and a restore take as it is. Empty on success, else why not.
std::string backupDatabase(const std::string& dataDir, const std::string& file, const BackupProgress& progress);

struct DatabaseCheck {
    std::string problems;  // the integrity check's findings; empty when the file is whole
    std::int64_t accounts = 0;
    std::int64_t pictures = 0;
    std::int64_t colours = 0;
    std::int64_t sharedPictures = 0;
    std::int64_t pendingEnrolments = 0;
    std::int64_t logins = 0;
};

// Opens file read-only and runs SQLite's integrity check and the counts. Empty when it could
// run (then result.problems says whether the file is whole), else why it could not.
std::string checkDatabase(const std::string& file, DatabaseCheck& result);

}  // namespace tamovox::web
