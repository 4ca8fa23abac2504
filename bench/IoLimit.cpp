// The input and output a command cannot do without, as the limit its time is measured against:
//
//     io_limit [--write BYTES] FILE...
//
// reads every FILE whole in blocks of 1 MiB, finding its line ends as a reader of lines must, then
// writes BYTES bytes (0 unless given) to standard output, taken from what it read. `show`'s limit
// is its log read and as many bytes written as `show` writes; `plot`'s is its log (or both logs)
// read. Prints nothing else; exit status 2 when a file cannot be read or the output written.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    constexpr std::size_t BlockBytes = 1 << 20;
    uint64_t toWrite = 0;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--write") == 0) {
        char* end = nullptr;
        toWrite = std::strtoull(argv[2], &end, 10);
        if (*end != '\0') argc = 0;
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: io_limit [--write BYTES] FILE...\n");
        return 2;
    }
    std::vector<char> block(BlockBytes, ' ');
    uint64_t lines = 0;
    for (int i = first; i < argc; ++i) {
        std::FILE* file = std::fopen(argv[i], "rb");
        if (file == nullptr) {
            std::perror(argv[i]);
            return 2;
        }
        for (std::size_t got; (got = std::fread(block.data(), 1, BlockBytes, file)) != 0;) {
            const char* p = block.data();
            const char* const end = p + got;
            while (const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
                ++lines;
                p = static_cast<const char*>(feed) + 1;
            }
        }
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (failed) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    for (uint64_t left = toWrite; left != 0;) {
        const std::size_t run = left < BlockBytes ? static_cast<std::size_t>(left) : BlockBytes;
        if (std::fwrite(block.data(), 1, run, stdout) != run) {
            std::fprintf(stderr, "io_limit: cannot write\n");
            return 2;
        }
        left -= run;
    }
    // The count is what the reading produced; an impossible value keeps it from being dropped.
    return lines == UINT64_MAX ? 1 : 0;
}
