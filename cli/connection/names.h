// Names and patterns as the commands use them: remote paths joined and
// taken apart, shell-style wildcards, and whether a server's name may be
// used as a local one.
#pragma once

#include <string>

namespace cli {

// "dir" + "name" as a remote path; the last part of a path.
std::string joinRemote(const std::string &dir, const std::string &name);
std::string baseName(const std::string &path);
// The part of a pattern after its last "/".
std::string lastPart(const std::string &path);

// Glob-style match of * and ? (case-sensitive), as a shell matches: a name
// that starts with a dot is matched only by a pattern that starts with one.
bool wildcardMatch(const std::string &pattern, const std::string &name);
bool hasWildcards(const std::string &s);

// A server's name used as a local one only when it names one entry in the
// target folder; otherwise it is skipped, and said so.
bool usableLocally(const std::string &name);

}  // namespace cli
