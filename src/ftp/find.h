// The FTP find object: lists a folder on the server and filters the names
// here, so every server is searched alike whether or not it filters.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/base.h"
#include "platform/files/find.h"

namespace tarvo::ftp {

// What a search needs of its connection.  Each call raises nothing but
// InternetError.
class FolderLister {
public:
    virtual ~FolderLister() = default;
    virtual bool usable() const = 0;
    // The current folder as PWD gives it.
    virtual std::optional<std::string> printDirectory() = 0;
    virtual bool changeDirectory(const std::string &folder) = 0;
    // Entries of folder (empty: the current folder); nothing on failure.
    virtual std::optional<std::vector<FindEntry>> listFolder(const std::string &folder) = 0;
};

std::unique_ptr<FindObject> makeFtpFind(FolderLister &lister);

}  // namespace tarvo::ftp
