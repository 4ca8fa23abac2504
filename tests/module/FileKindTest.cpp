// Which kinds of file the plugins open: only what cannot block the processing thread, in opening,
// reading or writing. The playback plugin reads regular files alone; the logger writes regular
// files (existing or new) and character devices. Anything else counts as a file that could not be
// opened, whether or not the system would have opened it: the logger keeps waiting, the playback
// plugin shows its message and stays idle. Each case runs with a bound, so a plugin that blocks
// fails the test instead of hanging it.

#include "tests/module/ModuleHarness.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace harness;

namespace {

constexpr const char16_t* LoggerId = u"OV Notewarden";
constexpr const char16_t* PlaybackId = u"OV Notewarden Playback";
const std::vector<uint8_t> NoteOn = {0x90, 0x3c, 0x64};

// Far beyond what opening a file takes on a loaded machine; only a blocked call gets there.
constexpr std::chrono::seconds CallBound{30};

// Runs `work` on a thread of its own, which stands in for the host's processing thread. A call
// that never returns cannot be abandoned, so when the bound passes the test reports it and ends
// this process, which holds that one test alone.
void runBounded(const char* what, const std::function<void()>& work) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(CallBound) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: the plugin's block call did not return within %lld s with %s named\n",
                     static_cast<long long>(CallBound.count()), what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    thread.join();
    done.get();
}

enum class Opens { Yes, No, NotTried };

// A file system object of one kind, and what each plugin makes of it. `make` creates it in the
// test's folder and gives the path to name (empty: none on this system, the case is skipped);
// `kept` tells afterwards whether it is still what it was.
struct FileKind {
    const char* what;
    std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
    Opens logger;
    Opens playback;
    std::function<bool(const std::filesystem::path& path)> kept = [](const std::filesystem::path&) { return true; };
};
inline void PrintTo(const FileKind& kind, std::ostream* out) { *out << kind.what; }

// A log of two records, at 10 and 20, written as `name` in `folder`.
std::filesystem::path regularLog(const std::filesystem::path& folder, const char* name = "log.txt") {
    writeFile(folder / name, logHeader() + logRecord(10, {0x01}) + logRecord(20, {0x02}));
    return folder / name;
}

bool isDirectory(const std::filesystem::path& path) { return std::filesystem::is_directory(path); }

// What a case made and holds open (the other ends of a pipe, a listening socket), closed when the
// case ends.
std::vector<std::function<void()>>& closers() {
    static std::vector<std::function<void()>> pending;
    return pending;
}

#ifndef _WIN32
std::filesystem::path fifo(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / "fifo";
    return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::filesystem::path();
}

// Both ends held by the test (O_RDWR never blocks on a FIFO here): opening it would not block, but
// reading would wait for a writer that never writes, and writing could fill it.
std::filesystem::path fifoHeldOpen(const std::filesystem::path& folder) {
    const std::filesystem::path path = fifo(folder);
    if (path.empty()) return path;
    const int descriptor = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return {};
    closers().push_back([descriptor] { ::close(descriptor); });
    return path;
}

bool isFifo(const std::filesystem::path& path) { return std::filesystem::is_fifo(path); }

std::filesystem::path symlinkTo(const std::filesystem::path& folder, const std::filesystem::path& target) {
    const std::filesystem::path link = folder / "link";
    std::filesystem::create_symlink(target, link);
    return link;
}

// A listening socket. Its path must fit a socket address, which the test's folder may not, so it
// lives in a short folder of its own, removed when the case ends.
std::filesystem::path socketFile(const std::filesystem::path&) {
    char folder[] = "/tmp/notewarden-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return {};
    const std::filesystem::path path = std::filesystem::path(folder) / "socket";
    closers().push_back([path] {
        std::error_code ignored;
        std::filesystem::remove_all(path.parent_path(), ignored);
    });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return {};
    closers().push_back([descriptor] { ::close(descriptor); });
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    ::listen(descriptor, 1);
    return path;
}

// A block device of the machine's, only ever named to the playback plugin (which must not even
// read it); a loop device first, which holds nothing when unbound.
std::filesystem::path blockDevice(const std::filesystem::path&) {
    std::optional<std::filesystem::path> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ignored)) {
        if (!entry.is_block_file(ignored)) continue;
        if (entry.path().filename().string().rfind("loop", 0) == 0) return entry.path();
        if (!found) found = entry.path();
    }
    return found.value_or(std::filesystem::path());
}
#endif

const std::vector<FileKind>& fileKinds() {
    static const std::vector<FileKind> kinds = {
        {"RegularFile", [](const std::filesystem::path& folder) { return regularLog(folder); }, Opens::Yes, Opens::Yes},
        {"NewFile", [](const std::filesystem::path& folder) { return folder / "new.txt"; }, Opens::Yes, Opens::No},
        {"Directory",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_directory(folder / "folder");
             return folder / "folder";
         },
         Opens::No, Opens::No, isDirectory},
#ifdef _WIN32
        {"NulDevice", [](const std::filesystem::path&) { return std::filesystem::path(L"NUL"); }, Opens::Yes,
         Opens::No},
        {"NamedPipe",
         [](const std::filesystem::path&) {
             const std::wstring name = L"\\\\.\\pipe\\notewarden-file-kind-" + std::to_wstring(processId());
             const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096,
                                                  4096, 0, nullptr);
             if (pipe == INVALID_HANDLE_VALUE) return std::filesystem::path();
             closers().push_back([pipe] { CloseHandle(pipe); });
             return std::filesystem::path(name);
         },
         Opens::No, Opens::No},
#else
        {"SymlinkToRegularFile",
         [](const std::filesystem::path& folder) { return symlinkTo(folder, regularLog(folder)); }, Opens::Yes,
         Opens::Yes},
        {"Fifo", fifo, Opens::No, Opens::No, isFifo},
        {"FifoHeldOpen", fifoHeldOpen, Opens::No, Opens::No, isFifo},
        {"SymlinkToFifo", [](const std::filesystem::path& folder) { return symlinkTo(folder, fifo(folder)); },
         Opens::No, Opens::No, isFifo},
        {"Socket", socketFile, Opens::No, Opens::No,
         [](const std::filesystem::path& path) { return std::filesystem::is_socket(path); }},
        {"DevNull", [](const std::filesystem::path&) { return std::filesystem::path("/dev/null"); }, Opens::Yes,
         Opens::No},
        // A character device that reads without end; the logger is never named it (tests write
        // to no device but /dev/null).
        {"DevZero", [](const std::filesystem::path&) { return std::filesystem::path("/dev/zero"); }, Opens::NotTried,
         Opens::No},
        {"BlockDevice", blockDevice, Opens::NotTried, Opens::No},
#endif
    };
    return kinds;
}

class FileKindCase : public testing::TestWithParam<FileKind> {
protected:
    FileKindCase() {
        // Names are handed over as the test spells them: a device or pipe name is no relative name.
        host.services.resolver = [](const char16_t* name, int32_t maxChars, char16_t* fullPath) {
            const std::u16string full = name;
            if (static_cast<int32_t>(full.size()) >= maxChars) return ResultFailed;
            std::memcpy(fullPath, full.c_str(), (full.size() + 1) * sizeof(char16_t));
            return ResultOk;
        };
    }
    void SetUp() override {
        ASSERT_TRUE(module.loaded()) << loadError();
        path = GetParam().make(scratch.path);
        if (path.empty()) GTEST_SKIP() << "no " << GetParam().what << " can be made on this system";
    }
    ~FileKindCase() override {
        for (auto close = closers().rbegin(); close != closers().rend(); ++close)
            (*close)();
        closers().clear();
    }

    LoadedModule module;
    ScratchDirectory scratch;
    RecordingHost host;
    std::filesystem::path path;
};

} // namespace

// Named at 10 in the first block with a message at 30, then a regular log at 50 of the second with
// a message at 70: the count starts at the first name that opens, so the second log's record tells
// which one that was.
TEST_P(FileKindCase, LoggerOpensOnlyWhatCannotBlockAndOtherwiseKeepsWaiting) {
    if (GetParam().logger == Opens::NotTried) GTEST_SKIP() << "never named to the logger";
    const bool opens = GetParam().logger == Opens::Yes;
    runBounded(GetParam().what, [&] {
        Plugin logger(module.factory(), LoggerId, host);
        logger.process(100, EventList().value(10, 0, path.u16string()).midi(30, 1, NoteOn));
        logger.process(100, EventList().value(50, 0, (scratch.path / "after.txt").u16string()).midi(70, 1, {0x91}));
    });
    EXPECT_EQ(readFile(scratch.path / "after.txt"), logHeader() + logRecord(opens ? 160 : 20, {0x91}));
    EXPECT_EQ(host.services.sleepRequests, opens ? 0 : 1);
    if (std::filesystem::is_regular_file(path)) {
        EXPECT_EQ(readFile(path), logHeader() + logRecord(20, NoteOn));
    }
    EXPECT_TRUE(GetParam().kept(path)) << path << " is no longer what it was";
}

// Named in a block of no frames; a regular log named afterwards is never played once playback has
// ended, so a refused file leaves nothing sent at all.
TEST_P(FileKindCase, PlaybackReadsOnlyRegularFilesAndOtherwiseShowsItsMessageAndStaysIdle) {
    const bool opens = GetParam().playback == Opens::Yes;
    std::string messages;
    runBounded(GetParam().what, [&] {
        Plugin playback(module.factory(), PlaybackId, host);
        testing::internal::CaptureStderr();
        playback.process(0, EventList().value(0, 0, path.u16string()));
        playback.processBlocks({64, 64});
        messages = testing::internal::GetCapturedStderr();
        playback.process(64, EventList().value(0, 0, regularLog(scratch.path, "later.txt").u16string()));
        playback.processBlocks({64, 64});
    });
    EXPECT_EQ(messages, opens ? "" : FailedOpenLine);
    if (opens) {
        EXPECT_EQ(deliveries(host), (std::vector<Delivery>{{1, 10, {0x01}}, {1, 20, {0x02}}}));
    } else {
        EXPECT_TRUE(host.services.sent.empty());
    }
    EXPECT_TRUE(GetParam().kept(path)) << path << " is no longer what it was";
}

INSTANTIATE_TEST_SUITE_P(FileKind, FileKindCase, testing::ValuesIn(fileKinds()),
                         [](const testing::TestParamInfo<FileKind>& info) { return info.param.what; });
