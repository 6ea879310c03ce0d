// Downloads one URL through iDownloadFile and prints the outcome, the bytes,
// the number of callbacks and the seconds it took:
//   download_bench URL LOCAL_PATH
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tarvo.h"

namespace {

long gCallbacks = 0;

void TARVO_CALL onProgress(DownloadJob *) { ++gCallbacks; }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL LOCAL_PATH\n", argv[0]);
        return 2;
    }
    auto job = std::make_unique<DownloadJob>();
    std::memset(job.get(), 0, sizeof(DownloadJob));
    std::snprintf(job->url, sizeof job->url, "%s", argv[1]);
    std::snprintf(job->localPath, sizeof job->localPath, "%s", argv[2]);
    auto start = std::chrono::steady_clock::now();
    int32_t result = iDownloadFile(job.get(), &onProgress);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("result %d bytes %d callbacks %ld seconds %.3f\n", result, job->bytesDone,
                gCallbacks, took.count());
    if (result != 1) std::fprintf(stderr, "failed: %s\n", job->errorText);
    return result == 1 ? 0 : 1;
}
