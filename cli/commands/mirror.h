// The rules of mirror that need no connection: which names take part, and
// when a file counts as changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarvo.h"

namespace cli::mirror {

// The -i and -x patterns.  Each is matched (wildcardMatch) against an
// entry's name and against its path below the mirror's top ("a/b/c.txt").
struct Filter {
    std::vector<std::string> include, exclude;
    // -x: the entry or one of the folders above it matches; a folder
    // excluded takes its whole subtree with it.
    bool excluded(const std::string &path) const;
    // -i: a file takes part only when it matches one (with no -i, every
    // file does).  Folders are walked whatever -i says.
    bool included(const std::string &path) const;
};

// A listed time in 100 ns steps since 1601 (0: the listing had none).
uint64_t ticksOf(const TarvoFileTime &t);

// Whether a local file's time is later than a listed one, compared at the
// precision the listing had: a listing's time may be exact (MLSD) or hold
// only the minute or the day (LIST), and a time of a whole minute is taken
// as one known only to the minute.  Without that, a file uploaded within
// the minute of its last change would show as newer than the server's copy
// on every run, and be sent again each time.
bool newerThanListed(uint64_t local, uint64_t listed);

// Whether a local time is a listed one, at the precision the listing had
// (as newerThanListed takes it): a file given its time through the server
// (mirror -R) is listed to the second, or the minute, of its local time.
bool sameAtListedPrecision(uint64_t local, uint64_t listed);

// Whether mirror -c continues a file of the target side rather than
// sending it whole: it is shorter than the source's and was written after
// the source's file was last changed, so that it can be a part of it (an
// older file is some other version).  Times as the listing has them.
bool continuable(uint64_t targetSize, uint64_t targetTime, uint64_t sourceSize, uint64_t sourceTime,
                 bool targetListed);

// A name as a server or file system that does not tell case apart takes
// it: the letters of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic
// (in UTF-8) in one case, every other byte as it is.  Two names that fold
// alike may be one entry there; whether they are is asked of the side
// itself (mirror.cpp).
std::string foldCase(const std::string &name);

// Whether a listed time that differs from a local file's may still be the
// one this file system made of it when a download gave the file that time:
// when it lies outside the years every file system holds (1980 to 2038),
// or within the coarsest step one keeps (2 s) of the local time.  Only
// then is the file system asked (sameAsListed).
bool mayBeHeldAs(uint64_t local, uint64_t listed);

// Whether local, the time of the local file at path, is the listed time
// as this file system holds it: the same, or what a staged file beside it
// shows once given the listed time (a narrower range, a coarser step).  A
// listed time that the file system refuses altogether is none the file
// can have, and compares as the same: the file was given it and kept its
// own, and fetching it again would change nothing.
bool sameAsListed(const std::string &path, uint64_t local, uint64_t listed);

}  // namespace cli::mirror
