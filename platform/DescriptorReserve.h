#pragma once
// One descriptor held back for the moment the process runs out of them: giving it up makes room
// to accept a waiting client only to close it at once, so that the client is refused rather
// than left waiting in the listener's queue until descriptors come back.
namespace platform {

// Takes the reserve (again) if it is not held; called at start and after each use.
void HoldDescriptorReserve();
// With the reserve given up, accepts one waiting connection on listener and closes it. true
// when one was refused this way.
bool RefuseWaitingConnection(int listener);

} // namespace platform
