#include "Platform/FreedMemory.h"

#include <malloc.h>

namespace OrvaServePlatform {

void giveBackFreedMemory() {
    // glibc returns the free pages of every arena, also those between blocks still in use.
    malloc_trim(0);
}

}  // namespace OrvaServePlatform
