// Whether the programs on a pseudo-terminal wait for what is typed on it: the moment a key may
// be typed for them, as a PC program's wait for a key is for the PC's own programs.
#pragma once

#include <sys/types.h>

namespace host {

// True when every thread of the terminal's foreground process group sleeps and one of them
// sleeps reading the terminal: in read() from it, or in poll(), select() or epoll with it
// among what it waits for (opened as the terminal's own name or as /dev/tty). A thread that
// runs, or sleeps in a fault, makes it false; one asleep in anything else (a shell waiting for
// its child, a sleep, a lock, a pipe) neither makes nor breaks it. Read from /proc, walking the
// terminal's session from its leader down: the host is these processes' ancestor, which may
// look at what they wait in. A thread whose wait cannot be read (a program of other rights)
// counts as reading when it sleeps. master is the terminal's master side, tty the device
// number of its slave side.
bool tty_waits_for_input(int master, dev_t tty);

}  // namespace host
