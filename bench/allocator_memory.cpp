/*
 * Takes a snapshot of the process's memory by combining glibc's allocator statistics, the
 * library's own count of large blocks and the kernel's list of mappings. The sources are read one
 * after another, so other threads allocating meanwhile can make the figures disagree slightly.
 */
#include "allocator_memory.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process_memory.h"
#include "transport/large_buffer.h"

namespace mirel_rdp::bench {
namespace {

// malloc_info lists one <heap nr="N"> per arena.
int CountArenas() {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (out == nullptr) {
        return 0;
    }
    malloc_info(0, out);
    // Closing flushes the stream and settles text, which is then ours to free.
    std::fclose(out);
    int arenas = 0;
    // The ++at steps past the start of a match, or strstr would find the same one forever.
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) {
        ++arenas;
    }
    std::free(text);
    return arenas;
}

void ReadSmaps(AllocatorMemory& memory) {
    std::FILE* smaps = std::fopen("/proc/self/smaps", "r");
    if (smaps == nullptr) {
        return;
    }
    char line[512];
    // What the mapping whose fields follow is.
    enum { Other, Heap, Anonymous } kind = Other;
    while (std::fgets(line, sizeof line, smaps) != nullptr) {
        unsigned long long kib = 0;
        if (std::sscanf(line, "Rss: %llu kB", &kib) == 1) {
            if (kind == Heap) {
                memory.heapResidentKiB += kib;
            } else if (kind == Anonymous) {
                memory.anonymousResidentKiB += kib;
            }
            continue;
        }
        // A mapping's first line: "start-end perms offset dev inode [path]".
        char range[64];
        char perms[8];
        unsigned long long offset = 0;
        char device[16];
        unsigned long long inode = 0;
        char path[256] = "";
        const int fields =
            std::sscanf(line, "%63s %7s %llx %15s %llu %255s", range, perms, &offset, device, &inode, path);
        // Field lines such as "Size: 4 kB" stop at two fields, as kB is no hexadecimal offset.
        if (fields >= 5 && std::strchr(range, '-') != nullptr) {
            // A line that ends after inode 0 has five fields and is Anonymous; "[stack]" makes a
            // sixth and gives Other.
            kind = std::string(path) == "[heap]" ? Heap : (fields == 5 && inode == 0 ? Anonymous : Other);
        }
    }
    std::fclose(smaps);
}

}  // namespace

AllocatorMemory ReadAllocatorMemory() {
    AllocatorMemory memory;
    memory.residentKiB = ReadProcessMemory().residentKiB;
    const struct mallinfo2 info = mallinfo2();
    // Summed before dividing, so rounding down happens once: 1536 + 1536 bytes give 3 KiB, not 2.
    // mappedInUseKiB is a part of this sum, not an addition to it.
    memory.inUseKiB = (info.uordblks + info.hblkhd) / 1024;
    memory.mappedInUseKiB = info.hblkhd / 1024;
    const LargeBlockCounts large = CountLargeBlocks();
    memory.largeBuffersKiB = (large.liveBytes + large.keptBytes) / 1024;
    memory.keptLargeKiB = large.keptBytes / 1024;
    memory.heldFreeKiB = info.fordblks / 1024;
    memory.arenaKiB = info.arena / 1024;
    memory.arenas = CountArenas();
    ReadSmaps(memory);
    return memory;
}

}  // namespace mirel_rdp::bench
