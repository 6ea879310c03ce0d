/* Tarvo: file transfer, folder enumeration, URL download and compression
 * through plain C exports: the 22 of version 1.0 and the seven that version
 * 1.1 adds beside them.  Every export takes and returns 32-bit values
 * (on 32-bit Windows: callee-pops, undecorated names).  No export raises or
 * lets anything escape: a failure is the export's failure result (0, or NULL
 * from iConnect), after the outcome line the command sent. */
#ifndef TARVO_H
#define TARVO_H

#include <stddef.h>
#include <stdint.h>

/* The library's version; the shared library's soname changes with the major
 * number only.  The exports of 1.0 carry the symbol version TARVO_1, those
 * that 1.1 added TARVO_1.1. */
#define TARVO_VERSION_MAJOR 1
#define TARVO_VERSION_MINOR 1
#define TARVO_VERSION_PATCH 0
#define TARVO_VERSION_STRING "1.1.0"

#if defined(_WIN32) && !defined(_WIN64)
#define TARVO_CALL __stdcall
#else
#define TARVO_CALL
#endif

#if defined(_WIN32)
/* The module-definition file names the exports: dllexport would add the
 * decorated names (iConnect@20) to the table as well. */
#define TARVO_API
#elif defined(TARVO_BUILDING)
#define TARVO_API __attribute__((visibility("default")))
#else
#define TARVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The connection record; the host only passes the pointer back. */
typedef struct TarvoInfo TarvoInfo;

/* Modes of iConnect: 1 is the local mode, every other value the FTP mode. */
enum { TARVO_LOCAL_MODE = 1, TARVO_FTP_MODE = 0 };

/* Kinds of report sent through a StatusCallback. */
enum { StatusProgress = 2, StatusMessage = 3 };

/* (message, kind, current, total); the result is ignored. */
typedef void(TARVO_CALL *StatusCallback)(const char *message, int32_t kind, uint32_t current,
                                         uint32_t total);

/* 100-nanosecond intervals since 1 January 1601 (UTC), low word first. */
typedef struct TarvoFileTime {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} TarvoFileTime;

/* The host-owned record of iDownloadFile; its byte layout is fixed. */
typedef struct DownloadJob {
    int32_t bytesDone;              /* 0 */
    int32_t bytesTotal;             /* 4 */
    int32_t percent;                /* 8 */
    int32_t kbDone;                 /* 12 */
    int32_t kbPerSecond;            /* 16 */
    int32_t failed;                 /* 20 */
    int32_t finished;               /* 24 */
    char errorText[2024];           /* 28 */
    volatile int32_t stopRequested; /* 2052 */
    char url[2024];                 /* 2056 */
    char localPath[260];            /* 4080; the library reads up to its zero */
} DownloadJob;

typedef void(TARVO_CALL *DownloadCallback)(DownloadJob *job);

/* The layout checked where the header is read: an array of -1 elements is
 * an error in every C and C++ compiler (C89 and Visual Studio's default C
 * mode have no _Static_assert). */
#define TARVO_OFFSET_CHECK(f, o) \
    typedef char tarvo_offset_check_##f[offsetof(DownloadJob, f) == (o) ? 1 : -1]
TARVO_OFFSET_CHECK(bytesDone, 0);
TARVO_OFFSET_CHECK(bytesTotal, 4);
TARVO_OFFSET_CHECK(percent, 8);
TARVO_OFFSET_CHECK(kbDone, 12);
TARVO_OFFSET_CHECK(kbPerSecond, 16);
TARVO_OFFSET_CHECK(failed, 20);
TARVO_OFFSET_CHECK(finished, 24);
TARVO_OFFSET_CHECK(errorText, 28);
TARVO_OFFSET_CHECK(stopRequested, 2052);
TARVO_OFFSET_CHECK(url, 2056);
TARVO_OFFSET_CHECK(localPath, 4080);
#undef TARVO_OFFSET_CHECK

/* Connection */
TARVO_API TarvoInfo *TARVO_CALL iConnect(int32_t mode, const char *server, const char *user,
                                         const char *password, StatusCallback callback);
TARVO_API int32_t TARVO_CALL iDisconnect(TarvoInfo *info);
TARVO_API int32_t TARVO_CALL iStopTransfer(TarvoInfo *info);

/* Folder and file commands */
TARVO_API int32_t TARVO_CALL iCreateFolder(TarvoInfo *info, const char *folder);
TARVO_API int32_t TARVO_CALL iRemoveFile(TarvoInfo *info, const char *file);
TARVO_API int32_t TARVO_CALL iSetCurrentFolder(TarvoInfo *info, const char *folder);
TARVO_API uint32_t TARVO_CALL iGetCurrentFolder(TarvoInfo *info, char *buffer, uint32_t *length);

/* Transfer */
TARVO_API int32_t TARVO_CALL iPutFile(TarvoInfo *info, const char *localSource,
                                      const char *remoteDestination, uint32_t chunkSize);
TARVO_API int32_t TARVO_CALL iGetFile(TarvoInfo *info, const char *remoteSource,
                                      const char *localDestination, uint32_t chunkSize);

/* Enumeration */
TARVO_API int32_t TARVO_CALL iFindFile(TarvoInfo *info, const char *pattern);
TARVO_API int32_t TARVO_CALL iFindNextFile(TarvoInfo *info);
TARVO_API int32_t TARVO_CALL iGetFileName(TarvoInfo *info, char *buffer);
TARVO_API int32_t TARVO_CALL iGetFilePath(TarvoInfo *info, char *buffer);
TARVO_API int32_t TARVO_CALL iGetRoot(TarvoInfo *info, char *buffer);
TARVO_API int32_t TARVO_CALL iGetCreationTime(TarvoInfo *info, TarvoFileTime *time);
TARVO_API int32_t TARVO_CALL iGetLastAccessTime(TarvoInfo *info, TarvoFileTime *time);
TARVO_API int32_t TARVO_CALL iGetLastWriteTime(TarvoInfo *info, TarvoFileTime *time);
TARVO_API uint32_t TARVO_CALL iGetLength(TarvoInfo *info);
TARVO_API int32_t TARVO_CALL iIsFolder(TarvoInfo *info);

/* URL download */
TARVO_API int32_t TARVO_CALL iDownloadFile(DownloadJob *job, DownloadCallback callback);

/* Compression */
TARVO_API int32_t TARVO_CALL iCompress(const char *source, const char *destination,
                                       StatusCallback callback);
TARVO_API int32_t TARVO_CALL iDecompress(const char *source, const char *destination,
                                         StatusCallback callback);

/* Version 1.1: in the library from 1.1.0 on (symbol version TARVO_1.1).
 * Each returns 1 on success and 0 on failure, iGetLengthHigh the upper 32
 * bits of the size beside iGetLength's lower 32. */

/* Renames a file or folder; never replaces anything, a folder included. */
TARVO_API int32_t TARVO_CALL iRenameFile(TarvoInfo *info, const char *from, const char *to);

/* Removes an empty folder. */
TARVO_API int32_t TARVO_CALL iRemoveFolder(TarvoInfo *info, const char *folder);

/* The last-write time of a file, UTC. */
TARVO_API int32_t TARVO_CALL iGetFileTime(TarvoInfo *info, const char *file,
                                          TarvoFileTime *lastWrite);

/* Sets the last-write time of an existing file and nothing else. */
TARVO_API int32_t TARVO_CALL iSetFileTime(TarvoInfo *info, const char *file,
                                          const TarvoFileTime *lastWrite);

/* The upper 32 bits of the current entry's size; 0 without a current entry. */
TARVO_API uint32_t TARVO_CALL iGetLengthHigh(TarvoInfo *info);
/* Version 1.1: continuing a transfer (symbol version TARVO_1.1).  The
 * destination holds the source's first bytes; its last 64 KiB (or less) are
 * compared with the source's bytes at the same offset, and only when they
 * agree is the rest moved, in place.  1 on success (nothing to move
 * included), 0 on failure. */

/* Continues a local file from the remote one (in the local mode, a local
 * file from another); a missing local file is downloaded whole. */
TARVO_API int32_t TARVO_CALL iResumeGetFile(TarvoInfo *info, const char *remoteSource,
                                            const char *localDestination, uint32_t chunkSize);

/* Continues a remote file from the local one (in the local mode, a local
 * file from another); a missing remote file is uploaded whole. */
TARVO_API int32_t TARVO_CALL iResumePutFile(TarvoInfo *info, const char *localSource,
                                            const char *remoteDestination, uint32_t chunkSize);

#ifdef __cplusplus
}
#endif

#endif /* TARVO_H */
