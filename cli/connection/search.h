// Searches on the connection: the entries that match a pattern, what one
// remote name is, and the names Tab completion offers.
#pragma once

#include <string>
#include <vector>

#include "connection/session.h"

namespace cli {

// How a search on the connection ended.
enum class Search { Found, Nothing, Failed, Stopped };

// The entries of a search on the connection, with the folder searched.
// The library sends no line for a search that matched nothing, and a line
// for one that failed (the server did not give the listing), which tells
// the two apart.
Search searchRemote(const std::string &pattern, std::vector<Entry> &out,
                    std::string *root = nullptr);
// What a remote name is: found (a file or a folder) or not.
bool remoteEntry(const std::string &path, Entry &entry);

// The remote entries of a folder ("" the current one) for completion; the
// current folder's are kept until something changes it.
std::vector<Entry> remoteEntriesForCompletion(const std::string &dir);

}  // namespace cli
