// The commands' handlers, by the file that holds them; the table
// (table.cpp) names them.
#pragma once

#include <string>
#include <vector>

#include "commands/command.h"

namespace cli {

// session.cpp: the connection.
Status cmdOpen(const Args &args);
Status cmdClose(const Args &args);
Status cmdQuit(const Args &args);
// remote.cpp: remote names and folders.
Status cmdMv(const Args &args);
Status cmdRmdir(const Args &args);
Status cmdLs(const Args &args);
Status cmdCd(const Args &args);
Status cmdPwd(const Args &args);
Status cmdMkdir(const Args &args);
Status cmdRm(const Args &args);
// transfer.cpp: the chunk size and URL downloads.
Status cmdChunk(const Args &args);
Status cmdFetch(const Args &args);
// trees.cpp: one file, many files, folder trees.
Status cmdGet(const Args &args);
Status cmdPut(const Args &args);
Status cmdMget(const Args &args);
Status cmdMput(const Args &args);
// mirror.cpp
Status cmdMirror(const Args &args);
// local.cpp: the local side, and pack and unpack in a child.
Status cmdLcd(const Args &args);
Status cmdLpwd(const Args &args);
Status cmdLls(const Args &args);
Status cmdPack(const Args &args);
Status cmdUnpack(const Args &args);

// The child's side of pack and unpack (runInChild, worker.h): the
// library's call alone, its result as the exit status.
int runChildCommand(const std::vector<std::string> &args);

}  // namespace cli
