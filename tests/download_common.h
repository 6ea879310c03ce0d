// Shared pieces of the URL download tests: the host-owned record filled
// with marker values, a callback that records what the host saw at each
// call, and the loopback servers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/host.h"
#include "support/server.h"
#include "tarvo.h"

namespace tarvo::test::download {

// Markers that the library must either overwrite or leave alone.
constexpr int32_t kUntouchedDone = -11, kUntouchedTotal = -12, kUntouchedPercent = -13,
                  kUntouchedKb = -14, kUntouchedRate = -15;
constexpr const char *kUntouchedText = "untouched";

// The bodies that httpd_url.py serves (its pattern()).
inline std::string pattern(size_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (auto &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>((x >> 16) & 0xFF);
    }
    return s;
}

// What the host saw in one callback.
struct Seen {
    int32_t bytesDone, bytesTotal, percent, kbDone, kbPerSecond, failed, finished;
    std::string errorText;
    double secondsSinceCall;  // measured by the host, from just before the call
};

// The host's record; the record's extent is the struct's.
class Job {
public:
    Job(const std::string &url, const std::string &localPath) : rec_(new DownloadJob) {
        std::memset(rec_.get(), 0, sizeof(DownloadJob));
        rec_->bytesDone = kUntouchedDone;
        rec_->bytesTotal = kUntouchedTotal;
        rec_->percent = kUntouchedPercent;
        rec_->kbDone = kUntouchedKb;
        rec_->kbPerSecond = kUntouchedRate;
        rec_->failed = 5;
        rec_->finished = 6;
        rec_->stopRequested = 0;
        std::strcpy(rec_->errorText, kUntouchedText);
        std::snprintf(rec_->url, sizeof rec_->url, "%s", url.c_str());
        std::snprintf(rec_->localPath, sizeof rec_->localPath, "%s", localPath.c_str());
    }
    DownloadJob &operator*() { return *rec_; }
    DownloadJob *operator->() { return rec_.get(); }
    DownloadJob *get() { return rec_.get(); }

private:
    std::unique_ptr<DownloadJob> rec_;
};

// Records every callback; `action` runs inside the callback (index from 0).
struct Recorder {
    std::vector<Seen> seen;
    std::function<void(DownloadJob &, size_t)> action;
    std::chrono::steady_clock::time_point callStart;
};
inline Recorder *&currentRecorder() {
    static Recorder *r = nullptr;
    return r;
}
inline void TARVO_CALL recordCallback(DownloadJob *job) {
    Recorder *r = currentRecorder();
    if (r == nullptr) return;
    std::chrono::duration<double> t = std::chrono::steady_clock::now() - r->callStart;
    r->seen.push_back({job->bytesDone, job->bytesTotal, job->percent, job->kbDone, job->kbPerSecond,
                       job->failed, job->finished, job->errorText, t.count()});
    if (r->action) r->action(*job, r->seen.size() - 1);
}

// Runs one download through the loaded library with the recording callback
// (or none), the way a host calls it.
inline int32_t runDownload(Job &job, Recorder &rec, bool withCallback = true) {
    currentRecorder() = &rec;
    rec.callStart = std::chrono::steady_clock::now();
    int32_t r = api().iDownloadFile(job.get(), withCallback ? &recordCallback : nullptr);
    currentRecorder() = nullptr;
    return r;
}

// The expected record after each chunk of a complete download of `total`
// bytes read in 512-byte pieces.
inline void expectChunkUpdates(const std::vector<Seen> &seen, int32_t total) {
    int32_t chunks = (total + 511) / 512;
    ASSERT_EQ(seen.size(), static_cast<size_t>(chunks) + 1);
    for (int32_t i = 0; i < chunks; ++i) {
        int32_t done = std::min(total, (i + 1) * 512);
        SCOPED_TRACE("chunk " + std::to_string(i));
        EXPECT_EQ(seen[i].bytesDone, done);
        EXPECT_EQ(seen[i].bytesTotal, total);
        EXPECT_EQ(seen[i].percent, static_cast<int32_t>(int64_t{done} * 100 / total));
        EXPECT_EQ(seen[i].kbDone, done / 1024);
        EXPECT_EQ(seen[i].failed, 0);
        EXPECT_EQ(seen[i].finished, 0);
    }
    EXPECT_EQ(seen.back().finished, 1);
    EXPECT_EQ(seen.back().failed, 0);
    EXPECT_EQ(seen.back().bytesDone, total);
    EXPECT_EQ(seen.back().percent, 100);
}

// Compares file contents without printing megabytes of bytes.
inline ::testing::AssertionResult sameBytes(const std::string &got, const std::string &want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at " << i;
}

inline bool exists(const std::string &path) { return std::filesystem::exists(path); }

inline std::unique_ptr<ServerProcess> startPython(const std::string &name,
                                                  const std::string &script,
                                                  std::vector<std::string> args = {}) {
    std::vector<std::string> argv{systemPython(), serversDir() + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ServerProcess>(name, argv);
}

inline std::unique_ptr<ServerProcess> startNginx(const std::string &root) {
    return std::make_unique<ServerProcess>(
        "download-nginx", std::vector<std::string>{"bash", serversDir() + "/nginx_url.sh", root});
}

inline std::string httpUrl(const ServerProcess &s, const std::string &path) {
    return "http://127.0.0.1:" + std::to_string(s.port()) + path;
}

}  // namespace tarvo::test::download
