/*
 * Closes the child's input before waiting, since a child that reads it to the end would otherwise
 * never exit.
 */
#include "spawned_child.h"

#include "pipe_io.h"

namespace mirel_rdp::bench {

SpawnedChild::~SpawnedChild() {
    CloseInput();
    Wait();
    CloseDescriptor(output);
}

void SpawnedChild::CloseInput() {
    CloseDescriptor(input);
}

}  // namespace mirel_rdp::bench
