/*
 * Instantiates the installer template once, matching the header's extern template declaration.
 */
#include "install/installer.h"

template class BasicInstaller<InstallData, FileSystem>;
