// The last output of a program on standard output, and whether it arrived:
// a full disk, a closed pipe or a closed descriptor is an error for the
// caller to report, not a loss nobody hears of. Main thread, at the end of
// the program's output.
#pragma once

#include <string>

// Writes |text| to standard output, after whatever stdio still holds for
// it, then closes standard output, as a program does with its last output.
// A pipe with no reader gives EPIPE rather than a SIGPIPE that ends the
// process (the signal is held back in the calling thread while writing).
// Returns 0 when every byte was written and the stream was closed without
// an error, else the errno of the first failure. Standard output is closed
// either way: nothing may write to it afterwards.
int write_and_close_standard_output(const std::string& text);
