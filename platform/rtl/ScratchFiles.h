// Scratch files of a replacement: the new contents of a file are written into a hidden file
// beside it, which is renamed over the old one once whole. A program killed in the middle leaves
// its scratch file behind. While a scratch file is being written its writer holds an flock on
// it, so a later save can tell a leftover from a save that another program is making right now.
#pragma once

#include <cstddef>
#include <string>

// The longest name a file in Folder (a path ending in '/', or empty for the current folder) may
// have, in bytes.
std::size_t LongestFileName(const std::string& Folder);

// What the scratch names of the file Name in Folder begin with: Prefix + "XXXXXX" is the
// template to make one, and Prefix what the clean-up of leftovers looks for. "." + Name + ".~"
// wherever that leaves room for the six characters within the folder's longest name, the form
// leftovers in folders kept from earlier saves carry. A name too long for it gets "." + the
// start of Name + "~" + a hash of the whole Name + ".~", as long as the folder allows: the same
// Name always gets the same prefix, and another name (even one that starts alike) another.
std::string ScratchPrefix(const std::string& Folder, const std::string& Name);

// Makes a new scratch file from Template (a path ending in "XXXXXX", which is replaced by the
// name actually made) and holds an exclusive flock on it for as long as the handle stays open.
// Returns the handle (closed on exec), or -1 with errno set.
int CreateLockedScratchFile(std::string& Template);

// Removes the leftovers in Folder (a path ending in '/', or empty for the current folder) whose
// names are Prefix followed by the six characters a scratch name ends in: only regular files of
// this user that no program holds locked. A leftover that cannot be removed stays, silently.
void RemoveAbandonedScratchFiles(const std::string& Folder, const std::string& Prefix);
