/* A small host of the installed library, as a program outside the project
 * builds it: connects in the local mode, lists a folder, compresses a file
 * and restores it.  Prints what it saw; the stage compares.
 *   host FOLDER SOURCE CONTAINER RESTORED */
#include <stdio.h>
#include <string.h>
#include <tarvo.h>

static void TARVO_CALL status(const char *message, int32_t kind, uint32_t current, uint32_t total) {
    (void)current;
    (void)total;
    if (kind == StatusMessage) printf("line: %s\n", message);
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: host FOLDER SOURCE CONTAINER RESTORED\n");
        return 2;
    }
    printf("version: %s (%d.%d.%d)\n", TARVO_VERSION_STRING, TARVO_VERSION_MAJOR,
           TARVO_VERSION_MINOR, TARVO_VERSION_PATCH);
    TarvoInfo *info = iConnect(TARVO_LOCAL_MODE, NULL, NULL, NULL, status);
    if (info == NULL) return 1;
    if (!iSetCurrentFolder(info, argv[1])) return 1;
    if (iFindFile(info, "*")) {
        int more;
        do {
            char name[260];
            more = iFindNextFile(info);
            if (iGetFileName(info, name) && strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
                printf("entry: %s %u%s\n", name, (unsigned)iGetLength(info),
                       iIsFolder(info) ? " folder" : "");
        } while (more);
    }
    int ok = iCompress(argv[2], argv[3], status) && iDecompress(argv[3], argv[4], status);
    iDisconnect(info);
    return ok ? 0 : 1;
}
