// The end of a program's writing to standard output, as GNU tools end it:
// what was written must have reached the file, pipe or terminal behind it.
#pragma once

// Flushes and closes standard output. True when everything written to it
// reached it. False, with |error| the errno of the failure (0 when none is
// known), when a write failed earlier (a full disk, a closed pipe) or the
// flush or the close fails now. A standard output that was already closed
// before the program began, with nothing written to it, is no failure.
// Main thread, once, at the end; nothing may be written to it afterwards.
bool close_standard_output(int& error);
