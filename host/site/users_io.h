// The users file on disk: read by the server, which refuses one that others may change or
// read, and rewritten whole by pchost passwd, under a lock so that two at once lose neither's
// change, through a new file renamed over the old, so that a reader sees the old file or the
// new one and never part of either.
#pragma once

#include <sys/stat.h>
#include <functional>
#include <string>

#include "users.h"

namespace site {

// The file, refused when it is a symbolic link or no regular file, when anyone but its owner
// may change it, or when anyone beyond its owner and group may read it (the hashes are what
// an offline guesser needs). False with a message naming the file and why; a file that
// cannot be parsed is refused with its first problem's line.
bool read_users_file(const std::string& path, UsersFile& out, std::string& error,
                     struct stat* seen = nullptr);

// Whether the file at path is still the one seen (the same inode, size and change time): the
// server reads it again only when it is not.
bool same_file(const std::string& path, const struct stat& seen);

// Reads the file (an empty one when there is none), lets edit change it, and writes it back
// whole: mode 0600 for a new file, an old file's mode less anything beyond 0640, its owner
// and group kept. edit returns false, with error set, to leave the file as it was. The file
// is locked (flock) from the read to the rename.
bool edit_users_file(const std::string& path,
                     const std::function<bool(UsersFile&, std::string&)>& edit, std::string& error);

}  // namespace site
