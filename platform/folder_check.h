// Whether files could be installed into a folder, looked at before anything
// is made: the directory page's Next and --target ask it first, so that a
// folder that cannot be used is named with its reason while the user can
// still choose another. Reads statuses only; creates nothing. Any thread.
#pragma once

#include <string>

#include "platform/failure.h"

// Looks at the way to the folder |dir| (absolute, or relative to the working
// directory). Empty when an installation could make it and write into it:
// every part that exists is a folder (or a link to one), the nearest
// existing folder may be written and searched by this process, and no name
// on the way, nor the whole path, is longer than the system allows.
// Otherwise the first obstacle:
//   - a part that is a file, or a link that leads nowhere: create-folder,
//     not-a-directory, the path of that part;
//   - a name or the path too long: create-folder, name-too-long, the path up
//     to that name (the whole path when it is the path);
//   - the nearest existing folder not writable (EACCES, EROFS, ...):
//     create-folder with the first folder that would have to be made, or,
//     when |dir| itself exists, write-folder with |dir|;
//   - a status that cannot be read (a folder that may not be searched, ...):
//     examine, with that path and the errno.
Failure check_install_folder(const std::wstring& dir);

// Why |path| cannot be examined (stat(2), a final link followed), as a
// failure of |operation| on |path| with the errno; empty when its status can
// be read. For a path that was looked for and not found.
Failure examine_failure(FailureOperation operation, const std::wstring& path);
