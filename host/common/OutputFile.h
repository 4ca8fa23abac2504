#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>

// One file a command writes, its OUTPUT, made so that no one ever sees it half written and nothing
// but the output itself is ever replaced:
// - a new name or an existing regular file is written to a temporary in the same folder (created
//   exclusively, under an unpredictable name, with the permissions the old file had) and renamed
//   onto it by commit(); a symbolic link is followed, so the file it points to is replaced and the
//   link stays;
// - "-" (standard output) and an existing file that is not regular (a character device such as
//   /dev/null, a FIFO, a socket) are written directly, in order, and never renamed or removed.
// A temporary is removed when the output is dropped without commit(), and by a signal
// (Temporaries.h). Used on the tool's main thread.
class OutputFile {
public:
    enum class Access : uint8_t {
        // The tool writes through stream(), in order.
        Stream,
        // A writer opens path() by name as a regular file of its own, and may seek in it (a plugin,
        // the MIDI file writer). For a target that is not regular, path() is then a private
        // temporary in the system's temporary folder, copied to the target in order by commit().
        NamedFile,
    };

    // Opens or creates what the writer needs; a FIFO is opened now, which waits for its reader.
    // Throws HostError naming the target when it cannot.
    explicit OutputFile(const std::filesystem::path& target, Access access = Access::NamedFile);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The target as given, and as messages name it ("standard output" for "-").
    const std::filesystem::path& target() const noexcept { return targetPath; }
    std::string name() const;
    // Whether the target is written directly (no temporary beside it, no rename).
    bool direct() const noexcept { return directDescriptor >= 0; }

    // NamedFile: the regular file the writer writes, to be closed before commit().
    const std::filesystem::path& path() const noexcept { return writePath; }
    const std::filesystem::path& temporary() const noexcept { return writePath; }
    // Stream: where the tool writes.
    std::ostream& stream();

    // Completes the output: renames the temporary onto the target, or copies the private temporary
    // to it, or flushes what was written to it directly. Throws HostError naming the target.
    void commit();

    // Refuses, with HostError, a target that is the same file as one of `inputs` (same device and
    // inode, through links too; "-" is standard input or output), before anything is written.
    static void refuseInputs(const std::filesystem::path& target, std::initializer_list<std::filesystem::path> inputs);

private:
    class DescriptorBuffer;

    [[noreturn]] void fail(const std::string& what) const;
    void createBeside(const std::filesystem::path& final, uint32_t mode, bool keepMode);
    void createPrivate();
    void dropTemporary() noexcept;

    std::filesystem::path targetPath;
    Access access;
    std::filesystem::path finalPath; // the regular file a rename replaces, links resolved
    std::filesystem::path writePath; // the temporary
    int temporarySlot = -1;          // while the temporary may be left behind
    int temporaryDescriptor = -1;    // Stream into a temporary
    int directDescriptor = -1;       // a target written directly
    bool ownsDirect = false;         // false for standard output
    std::unique_ptr<DescriptorBuffer> buffer;
    std::unique_ptr<std::ostream> out;
    bool committed = false;
};
