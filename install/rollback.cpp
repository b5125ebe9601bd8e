/*
 * Holds the one instantiation of BasicRollback<FileSystem> that the header's extern template
 * relies on.
 */
#include "install/rollback.h"

template class BasicRollback<FileSystem>;
