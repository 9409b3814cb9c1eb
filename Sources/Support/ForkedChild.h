#pragma once

#include <signal.h>
#include <sys/types.h>

// What a thread needs to fork a child that leaves this process's group
// before its program runs. Until it has left, a job-control stop and
// continue (Ctrl-Z and fg from a shell, or a stop and a continue sent to the
// group) reach it with the group; a stop that takes hold once it has left
// leaves it stopped for good, since the group's continue no longer reaches
// it, and whoever waits for its program to start would wait for ever.
namespace ForkedChild {

// fork() with every signal blocked on this thread around it: the child
// starts with every signal but SIGKILL and SIGSTOP blocked and stays so
// until it unblocks them; this thread's mask is as it was. errno tells why
// it failed (-1).
pid_t fork();

// In the child, once it leads its own group and before it unblocks: the
// job-control stops that came while it was in this process's group are
// dropped, and their actions are the defaults again. Async-signal-safe.
void dropJobStops();

// Reads what `child` writes to `fd` (at most `size` bytes, one read): the
// bytes read, 0 at the end of the file or once the child has ended without
// writing, -1 on an error. A SIGSTOP cannot be blocked: one sent to this
// process's group just before the child left it can stop the child after,
// so a child found stopped while this process runs is continued.
ssize_t read(int fd, void* buffer, size_t size, pid_t child);

}  // namespace ForkedChild
