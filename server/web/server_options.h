// The web server's command line: the usage text, the "--key value" options and the data folder
// they name, with the store opened there. Main thread only, before the server starts.
#pragma once

#include "store.h"

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>

namespace tamovox::web {

void printUsage(FILE* to);

// "--key value" pairs after the command; false on a stray word or a missing value.
bool parseOptions(int argc, char** argv, int first, std::map<std::string, std::string>& options);
// False, after saying which and printing the usage, when an option is not one of known.
bool checkKnown(const std::map<std::string, std::string>& options, std::initializer_list<const char*> known);
std::string option(const std::map<std::string, std::string>& options, const char* key, const char* fallback = "");
// A whole number option within bounds, or the fallback when absent; false when malformed.
bool numberOption(const std::map<std::string, std::string>& o, const char* key, int low, int high, unsigned& value);

enum class Missing { Make, Leave };

// The data folder: --data, else the default one, absolute; made when missing if asked (a backup
// or a check of a folder that is not there makes none). Empty after saying why not.
std::string dataFolder(const std::map<std::string, std::string>& options, Missing missing = Missing::Make);
bool openStore(Store& store, const std::string& dataDir, StoreLog log = {});

}  // namespace tamovox::web
