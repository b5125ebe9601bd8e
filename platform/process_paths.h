// Where this process runs from: the target of a symbolic link such as
// /proc/self/exe and the working directory, read whole whatever their length.
// Any thread.
#pragma once

#include <string>

// The whole target of the symbolic link |link|; empty when it cannot be read.
std::string read_link_target(const std::string& link);

// The current working directory; empty when it cannot be determined.
std::string current_directory();
