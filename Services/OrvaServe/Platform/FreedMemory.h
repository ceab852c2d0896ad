#pragma once
// Memory a process freed, handed back to the system.

namespace OrvaServePlatform {

// Hands back to the system what the allocator holds freed, where whole pages are free. It
// costs in proportion to what is held free: for after letting go of a great deal at once.
void giveBackFreedMemory();

}  // namespace OrvaServePlatform
