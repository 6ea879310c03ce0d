/*
 * Holds a download in one temporary file; append, then finish, then read is the required order,
 * since writing and reading share one file position.
 */
#include "platform/internet/download_spool.h"

#include "platform/internet/internet.h"

namespace tarvo::platform {

DownloadSpool::DownloadSpool() : file_(openTemporaryFile()) {
    if (!file_) throw InternetError("No temporary file could be made for the download");
}

void DownloadSpool::append(const char *data, size_t n) {
    // Subtracting from the limit cannot wrap, as size_ never passes it; size_ + n could.
    if (n > kLongestSpooledDownload - size_)
        throw InternetError("The file is longer than a transfer can move");
    if (std::fwrite(data, 1, n, file_.get()) != n)
        throw InternetError("The download could not be held on disk");
    size_ += n;
}

void DownloadSpool::finish() {
    if (std::fflush(file_.get()) != 0)
        throw InternetError("The download could not be held on disk");
    std::rewind(file_.get());
    readAt_ = 0;
}

void DownloadSpool::read(char *out, size_t n) {
    // Refuses a request past the appended bytes before touching the file.
    if (size_ - readAt_ < n || std::fread(out, 1, n, file_.get()) != n)
        throw InternetError("The remote file ended early");
    readAt_ += n;
}

}  // namespace tarvo::platform
