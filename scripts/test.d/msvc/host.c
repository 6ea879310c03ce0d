/* A host as a Visual Studio user writes it: tarvo.h, tarvo.lib, nothing of
 * mingw-w64.  The same file builds as C (cl /TC) and as C++ (cl /TP).
 * It connects in the local mode, reads the current folder, lists it (with
 * the upper half of each size and a file time, exports of version 1.1),
 * compresses input.bin into input.tvz and restores that into restored.bin,
 * printing every outcome line; the exit status names the first step that
 * failed (0: none).  The test's stand-in C runtime (crt0.c) has no stdio,
 * so the few kernel32 calls it needs are declared here. */
#include <tarvo.h>

#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
#ifdef __cplusplus
}
#endif

static void put(const char *text) {
    unsigned long length = 0, written = 0;
    while (text[length] != 0) length++;
    WriteFile(GetStdHandle((unsigned long)-11), text, length, &written, 0);
}

static void TARVO_CALL status(const char *message, int32_t kind, uint32_t current, uint32_t total) {
    (void)current;
    (void)total;
    if (kind == StatusMessage) {
        put("line: ");
        put(message);
        put("\n");
    }
}

int main(void) {
    char folder[260];
    char name[260];
    uint32_t length = sizeof folder;
    int entries = 0;
    /* Set field by field: an initialised struct may become a call of
     * memset, which the stand-in C runtime does not have. */
    TarvoFileTime written;
    TarvoInfo *info = iConnect(TARVO_LOCAL_MODE, 0, 0, 0, status);
    if (info == 0) return 1;
    if (iGetCurrentFolder(info, folder, &length) == 0 || length == 0) return 2;
    put("folder: ");
    put(folder);
    put("\n");
    if (iFindFile(info, "*.bin")) {
        int more;
        do {
            more = iFindNextFile(info);
            if (iGetFileName(info, name) && !iIsFolder(info)) {
                put("entry: ");
                put(name);
                put("\n");
                /* The test's files are far below 4 GiB. */
                if (iGetLengthHigh(info) != 0) return 7;
                entries++;
            }
        } while (more);
    }
    if (entries == 0) return 3;
    written.dwLowDateTime = 0;
    written.dwHighDateTime = 0;
    if (iGetFileTime(info, "input.bin", &written) != 1 || written.dwHighDateTime == 0) return 8;
    if (iDisconnect(info) != 1) return 4;
    if (iCompress("input.bin", "input.tvz", status) != 1) return 5;
    if (iDecompress("input.tvz", "restored.bin", status) != 1) return 6;
    return 0;
}
