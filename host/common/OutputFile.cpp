/*
 * Carries a command's output to its target by one of three routes chosen in the constructor: a
 * temporary renamed onto the final path, a descriptor written directly, or a private temporary
 * copied to such a descriptor. Stream output gathers in DescriptorBuffer, whose first error
 * surfaces as a HostError in commit(). A temporary holds a slot from its creation until it is
 * renamed or removed, and the destructor removes one that still holds its slot. Nothing counts as
 * delivered until commit() returns, because flushing, closing and renaming can still fail.
 */
#include "host/common/OutputFile.h"

#include "host/common/FileSystem.h"
#include "host/common/HostError.h"
#include "host/common/StandardStreams.h"
#include "host/common/Temporaries.h"

#include <cerrno>
#include <streambuf>
#include <system_error>
#include <vector>

// A stream buffer writing to a descriptor, remembering the first failure.
class OutputFile::DescriptorBuffer final : public std::streambuf {
public:
    // The whole storage is the put area, so the descriptor is written once per 64 KiB or on a
    // flush.
    explicit DescriptorBuffer(int descriptor) : descriptor(descriptor), storage(64 * 1024) {
        setp(storage.data(), storage.data() + storage.size());
    }
    bool failed() const noexcept { return failure != 0; }
    int error() const noexcept { return failure; }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        // The drained storage has room for the character that did not fit; an eof argument asks
        // for draining alone.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        // Turns an eof argument into another value, since returning eof would signal failure.
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        if (failure != 0) return false;
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        // A zero errno becomes EIO, because failed() takes a nonzero value as the sign of failure.
        if (size != 0 && !fsys::writeAll(descriptor, pbase(), size)) failure = errno != 0 ? errno : EIO;
        setp(storage.data(), storage.data() + storage.size());
        return failure == 0;
    }

    int descriptor;
    std::vector<char> storage;
    int failure = 0;
};

namespace {

// Remembers a temporary just made, for removal by a signal; when it cannot be remembered the file
// goes at once, so that nothing is left that no one would remove.
int rememberOrRemove(const std::filesystem::path& path, int descriptor) {
    try {
        return temporaries::remember(path);
    } catch (...) {
        fsys::close(descriptor);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw;
    }
}

// The file a name finally stands for when it does not exist yet: a dangling link's last target.
std::filesystem::path followDanglingLinks(std::filesystem::path path) {
    // Bounded, so that links forming a ring end the search instead of looping forever.
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) break;
        const std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::filesystem::absolute(path);
}

} // namespace

OutputFile::OutputFile(const std::filesystem::path& target, Access access) : targetPath(target), access(access) {
    if (isStandardStream(target)) {
        fsys::setBinary(1);
        directDescriptor = 1;
    } else {
        const fsys::Status found = fsys::status(target);
        if (found.kind == fsys::Kind::Other) {
            directDescriptor = fsys::openForWriting(target, found.socket);
            if (directDescriptor < 0) fail("cannot write (" + fsys::lastError() + ")");
            ownsDirect = true;
        } else {
            std::error_code error;
            // canonical needs an existing path, so a name with no file behind it takes the other
            // branch.
            const std::filesystem::path final = found.kind == fsys::Kind::Regular
                                                    ? std::filesystem::canonical(target, error)
                                                    : followDanglingLinks(target);
            if (error) fail("cannot write (" + error.message() + ")");
            createBeside(final, found.mode, found.kind == fsys::Kind::Regular);
        }
    }
    if (direct() && access == Access::NamedFile) createPrivate();
    if (access == Access::Stream) {
        buffer = std::make_unique<DescriptorBuffer>(direct() ? directDescriptor : temporaryDescriptor);
        out = std::make_unique<std::ostream>(buffer.get());
    }
}

void OutputFile::createBeside(const std::filesystem::path& final, uint32_t mode, bool keepMode) {
    finalPath = final;
    // Held from before the file exists until it is remembered; a signal in between would leave a
    // file that nobody removes.
    const temporaries::SignalsHeld held;
    // The temporary shares the target's folder because a rename cannot cross file systems.
    const int descriptor =
        fsys::createUnique(final.parent_path(), "." + final.filename().string() + ".", mode, !keepMode, writePath);
    if (descriptor < 0) fail("cannot write (" + fsys::lastError() + ")");
    temporarySlot = rememberOrRemove(writePath, descriptor);
    if (access == Access::Stream) {
        temporaryDescriptor = descriptor;
    } else {
        fsys::close(descriptor);
    }
}

void OutputFile::createPrivate() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) fail("no temporary folder to write through (" + error.message() + ")");
    const temporaries::SignalsHeld held;
    const int descriptor = fsys::createUnique(folder, "ovhost-", 0600, false, writePath);
    if (descriptor < 0) fail("cannot create a temporary file in " + folder.string() + " (" + fsys::lastError() + ")");
    temporarySlot = rememberOrRemove(writePath, descriptor);
    fsys::close(descriptor);
}

OutputFile::~OutputFile() {
    // The stream points at the buffer and the buffer uses the descriptor, so they go in that
    // order. Neither destructor drains, so text not yet written is dropped.
    out.reset();
    buffer.reset();
    if (temporaryDescriptor >= 0) fsys::close(temporaryDescriptor);
    if (ownsDirect) fsys::close(directDescriptor);
    if (!committed) dropTemporary();
}

void OutputFile::dropTemporary() noexcept {
    if (temporarySlot < 0) return;
    std::error_code ignored;
    // Removal comes before forgetting, so a signal between the two still knows the file.
    std::filesystem::remove(writePath, ignored);
    temporaries::forget(temporarySlot);
    temporarySlot = -1;
}

std::string OutputFile::name() const { return outputName(targetPath); }

void OutputFile::fail(const std::string& what) const { throw HostError(name() + ": " + what); }

std::ostream& OutputFile::stream() {
    if (!out) throw std::logic_error("OutputFile: stream() of an output written by name");
    return *out;
}

void OutputFile::commit() {
    if (committed) throw std::logic_error("OutputFile: committed twice");
    if (out) {
        out->flush();
        if (buffer->failed() || !*out) {
            // The message is built from errno, which later calls may have changed since the write
            // failed.
            errno = buffer->error();
            fail("cannot write (" + fsys::lastError() + ")");
        }
    }
    if (temporaryDescriptor >= 0) {
        const int descriptor = temporaryDescriptor;
        // Cleared first, so that the destructor cannot close the same number again if the close
        // fails.
        temporaryDescriptor = -1;
        // Closed before the rename: a write error reported only by close then leaves the old
        // target untouched.
        if (!fsys::close(descriptor)) fail("cannot write (" + fsys::lastError() + ")");
    }
    if (direct() && access == Access::NamedFile) {
        // The private temporary, complete now, goes to the target in order.
        FILE* relay = nullptr;
#ifdef _WIN32
        relay = _wfopen(writePath.c_str(), L"rb");
#else
        relay = std::fopen(writePath.c_str(), "rb");
#endif
        if (relay == nullptr) fail("cannot read back " + writePath.string() + " (" + fsys::lastError() + ")");
        const bool copied = fsys::copyStream(fileno(relay), directDescriptor);
        // Kept because closing and removing the temporary may change errno before the message is
        // built.
        const int error = errno;
        std::fclose(relay);
        dropTemporary();
        errno = error;
        if (!copied) fail("cannot write (" + fsys::lastError() + ")");
    } else if (!direct()) {
        std::error_code error;
        std::filesystem::rename(writePath, finalPath, error);
        if (error) fail("cannot write (" + error.message() + ")");
        // The temporary's name is gone after the rename; a failed rename keeps the slot, so the
        // destructor removes the file.
        temporaries::forget(temporarySlot);
        temporarySlot = -1;
    }
    if (ownsDirect) {
        ownsDirect = false;
        if (!fsys::close(directDescriptor)) fail("cannot write (" + fsys::lastError() + ")");
    }
    committed = true;
}

void OutputFile::refuseInputs(const std::filesystem::path& target,
                              std::initializer_list<std::filesystem::path> inputs) {
    const auto statusOf = [](const std::filesystem::path& path, int stream) {
        // For "-" the status of descriptor 0 or 1 is taken, so redirecting both to one regular
        // file is caught as well.
        return isStandardStream(path) ? fsys::streamStatus(stream) : fsys::status(path);
    };
    // Only a regular file loses what it held when written; a device or a FIFO may be both.
    const fsys::Status output = statusOf(target, 1);
    if (output.kind != fsys::Kind::Regular) return;
    for (const std::filesystem::path& input : inputs) {
        const fsys::Status read = statusOf(input, 0);
        if (read.kind == fsys::Kind::Regular && read.identity == output.identity) {
            throw HostError(outputName(target) + ": is the same file as the input " + inputName(input) +
                            "; nothing was written");
        }
    }
}
