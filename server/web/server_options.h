// The web server's command line: the usage text, the "--key value" options and the data folder
// they name, with the store opened there. Main thread only, before the server starts.
#pragma once

#include "access_rules.h"
#include "http_engine.h"
#include "store.h"

#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>
#include <string>

namespace tamovox::web {

// The command's "--key value" pairs; every --voice-control counts, of any other option the last.
using Options = std::multimap<std::string, std::string>;

// What serve takes when an option is absent, in the option's unit: the engine's and the access
// rules' own defaults, which the usage text prints too.
inline constexpr const char* kDefaultEnrol = "approve";
inline constexpr unsigned kDefaultAdmissionHours = static_cast<unsigned>(AccessLimits{}.admissionMs / (3600 * 1000));
inline constexpr unsigned kDefaultLookupsPerMinute = static_cast<unsigned>(AccessLimits{}.lookupsPerMinute);
inline constexpr unsigned kDefaultEnrolmentsPerHour = static_cast<unsigned>(AccessLimits{}.enrolmentsPerHour);
inline constexpr unsigned kDefaultBodyMemoryMb = static_cast<unsigned>(EngineLimits{}.bodyMemory >> 20);
inline constexpr unsigned kDefaultBodyMemoryPerAddressMb = static_cast<unsigned>(EngineLimits{}.bodyMemoryPerAddress >> 20);
inline constexpr unsigned kDefaultReplyMemoryMb = static_cast<unsigned>(EngineLimits{}.replyMemory >> 20);

void printUsage(FILE* to);

// "--key value" pairs after the command; false on a stray word or a missing value.
bool parseOptions(int argc, char** argv, int first, Options& options);
// False, after saying which and printing the usage, when an option is not one of known.
bool checkKnown(const Options& options, std::initializer_list<const char*> known);
std::string option(const Options& options, const char* key, const char* fallback = "");
// Every value of an option that may come more than once, in the order given.
std::vector<std::string> allOptions(const Options& options, const char* key);
// A whole number option within bounds, or the fallback when absent; false when malformed.
bool numberOption(const Options& o, const char* key, int low, int high, unsigned& value);

enum class Missing { Make, Leave };

// The data folder: --data, else the default one, absolute; made when missing if asked (a backup
// or a check of a folder that is not there makes none). Empty after saying why not.
std::string dataFolder(const Options& options, Missing missing = Missing::Make);
// The store the options name: --database, else SQLite in the data folder (dataDir empty: none
// could be made). connections: requests served at once. Null after saying why.
std::unique_ptr<Store> openStore(const Options& o, const std::string& dataDir, unsigned connections = 1, StoreLog log = {});
// The data folder, which an admin command on a PostgreSQL database does without.
std::string folderUnlessPostgres(const Options& o);

}  // namespace tamovox::web
