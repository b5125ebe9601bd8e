// What a run does, or would do, to one path of the target or one launcher
// file: the one decision that an installation and a dry run both act on.
#pragma once

enum class PathChange {
  kCreate,   // nothing stands there: a new file is made
  kReplace,  // what stands there is replaced
  kKeep,     // what stands there stays as it is (as new or newer, or the same bytes)
  kRefuse,   // it cannot be done safely: the run stops (an entry) or leaves it (a file)
};

// "create", "replace", "keep" or "refuse": the name in the JSON report.
inline const char* path_change_name(PathChange change) {
  switch (change) {
    case PathChange::kCreate: return "create";
    case PathChange::kReplace: return "replace";
    case PathChange::kKeep: return "keep";
    case PathChange::kRefuse: return "refuse";
  }
  return "refuse";
}

// True for the changes that write something.
inline bool path_change_writes(PathChange change) {
  return change == PathChange::kCreate || change == PathChange::kReplace;
}
