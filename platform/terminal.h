// What a standard stream is connected to, for a front end that draws a
// progress line only on a terminal. Any thread.
#pragma once

// True when |fd| is open on a terminal.
bool is_terminal(int fd);

// The width in columns of the terminal at |fd|; 0 when it is no terminal or
// does not say.
int terminal_columns(int fd);
