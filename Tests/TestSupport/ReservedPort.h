#pragma once

#include <QtGlobal>

// A loopback TCP port that no other test process on the machine is handed
// while this process lives, for servers a test starts later on a port of its
// choosing. A port picked by binding port 0 and closing is free only for a
// moment: a test running beside this one can pick the same one before the
// server binds it. Ports come from below the kernel's ephemeral range, so
// neither a bind to port 0 nor an outgoing connection takes one either.
namespace ReservedPort {

// Nothing listens on the port when it is handed out; throws when the range
// is used up.
quint16 take();
// The same, trying the range from `offset` on; take() starts each process at
// an offset of its own, so that processes seldom contend.
quint16 takeFrom(int offset);

}  // namespace ReservedPort
