// Where ovhost finds its module when none is named: NOTEWARDEN_MODULE, beside the executable, or
// in ../lib/notewarden/ from its real path, as an installed tree lays it out. Each case copies the
// built tool into a tree of the test's own and runs it from elsewhere with an environment of its
// own.

#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace tooltest;

namespace {

// A second module whose `info` report names the plugin "OV Transpose", so a test can tell by the
// output as well as by the path which module was read.
const std::filesystem::path TransposePath = TRANSPOSE_MODULE_PATH;

// Runs `program` with `args` in `workingFolder`, with this process's environment less
// NOTEWARDEN_MODULE, which `module` sets when given.
Result run(const Scratch& scratch, const std::filesystem::path& program, const std::vector<std::string>& args,
           const std::filesystem::path& workingFolder, const std::optional<std::string>& module = std::nullopt) {
    std::vector<std::string> environment;
    // The 18 characters compared include the equals sign, so a variable whose name merely begins
    // with NOTEWARDEN_MODULE is passed on.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "NOTEWARDEN_MODULE=", 18) != 0) environment.emplace_back(*entry);
    // An empty string is still a value here: it adds "NOTEWARDEN_MODULE=", set but empty, while
    // nullopt leaves the variable out altogether.
    if (module) environment.push_back("NOTEWARDEN_MODULE=" + *module);
    // Pointers are taken only once `environment` is complete, because a later push_back could move
    // the strings and leave them dangling. The array ends in a null pointer, as posix_spawn
    // requires.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // The first argument is the program's name exactly as the caller gave it, relative or through
    // a link, and the same string is the path that is started.
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Output goes to files, not pipes, so the child cannot block on a full pipe while this process
    // sits in waitpid.
    const std::string outPath = scratch.capture("stdout").string();
    const std::string errPath = scratch.capture("stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so the capture files are opened before the
    // folder changes. A relative program name is then looked up from `workingFolder`, which the
    // cases with relative names rely on.
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    Result result;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number and does not report through errno. ADD_FAILURE marks
    // the test failed without leaving the function, so a default Result can still be returned.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": error " << spawned;
        return result;
    }
    int wait = 0;
    if (::waitpid(pid, &wait, 0) != pid) {
        ADD_FAILURE() << "cannot wait for " << argv[0];
        return result;
    }
    // A child ended by a signal gets the shell's form of status, 128 plus the signal: SIGTERM, 15,
    // gives 143.
    result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + (WIFSIGNALED(wait) ? WTERMSIG(wait) : 0);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// A tree laid out as `cmake --install` lays it out: tree/bin/ovhost and, unless `withModule` is
// false, tree/lib/notewarden/Notewarden.ovm; and an empty folder to run it from.
struct InstalledTree {
    // The module's folder and path exist even when `withModule` is false; only the file is absent,
    // so a test can still name the place that was tried.
    explicit InstalledTree(const Scratch& scratch, bool withModule = true)
        : tool(scratch.path("tree/bin/ovhost")),
          module(scratch.path("tree/lib/notewarden/Notewarden.ovm")),
          elsewhere(scratch.path("elsewhere")) {
        std::filesystem::create_directories(tool.parent_path());
        std::filesystem::create_directories(module.parent_path());
        std::filesystem::create_directories(elsewhere);
        // The tool is copied, not linked: its module is sought from its real path, and a link
        // would lead back out of this tree. copy_file fails if the target exists, so a scratch
        // folder holds one such tree.
        std::filesystem::copy_file(OvhostPath, tool);
        if (withModule) std::filesystem::copy_file(ModulePath, module);
    }
    std::filesystem::path tool, module, elsewhere;
};

// The module `info` says it read.
std::string moduleLine(const Result& result) {
    // With no output this gives an empty string, so the caller's comparison fails with a message
    // where front() on an empty vector would be undefined.
    const std::vector<std::string> report = lines(result.out);
    return report.empty() ? "" : report.front();
}

TEST(ModuleLocation, AnInstalledTreeFindsItsModuleFromAnyWorkingFolderAndThroughALink) {
    Scratch scratch;
    const InstalledTree tree(scratch);
    const Result info = run(scratch, tree.tool, {"info"}, tree.elsewhere);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(moduleLine(info), "module: " + tree.module.string());

    // No module lies beside the link or in a lib folder next to `elsewhere`, so a search from the
    // link's own folder would find nothing.
    std::filesystem::create_symlink(tree.tool, scratch.path("elsewhere/ovhost-link"));
    const Result linked = run(scratch, scratch.path("elsewhere/ovhost-link"), {"info"}, tree.elsewhere);
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(moduleLine(linked), "module: " + tree.module.string());

    // Started by a relative name, directly and through a relative link to a link: still the real
    // path of the file, resolved from the folder the name was given in.
    std::filesystem::create_directories(scratch.path("elsewhere/deeper"));
    // A link's relative target counts from the folder holding the link: deeper/again leads to
    // elsewhere/ovhost-link, and that to tree/bin/ovhost.
    std::filesystem::create_symlink("../ovhost-link", scratch.path("elsewhere/deeper/again"));
    for (const char* name : {"../tree/bin/ovhost", "./deeper/again", "deeper/../ovhost-link"}) {
        const Result relative = run(scratch, name, {"info"}, tree.elsewhere);
        EXPECT_EQ(relative.status, 0) << name << ": " << relative.err;
        EXPECT_EQ(moduleLine(relative), "module: " + tree.module.string()) << name;
    }

    // Beyond reporting a path, the module found through the link must also load and pass a note
    // into the log.
    writeFile(tree.elsewhere / "in.mid", midiFile(0, 480, {Track().at(0, {0x90, 0x3C, 0x64})}));
    const Result log =
        run(scratch, scratch.path("elsewhere/ovhost-link"), {"log", "in.mid", "out.txt"}, tree.elsewhere);
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_EQ(readFile(tree.elsewhere / "out.txt"), logText(48000, 256, {{0, {0x90, 0x3C, 0x64}}}));
}

TEST(ModuleLocation, AModuleBesideTheToolComesBeforeTheInstalledOne) {
    Scratch scratch;
    const InstalledTree tree(scratch);
    const auto beside = tree.tool.parent_path() / "Notewarden.ovm";
    // The copy takes the default file name, since the search goes by name; both places now hold a
    // module and only the order decides.
    std::filesystem::copy_file(TransposePath, beside); // a module that says which one it is
    const Result info = run(scratch, tree.tool, {"info"}, tree.elsewhere);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(moduleLine(info), "module: " + beside.string());
    EXPECT_THAT(info.out, testing::HasSubstr("plugin \"OV Transpose\""));
}

TEST(ModuleLocation, TheEnvironmentComesBeforeEveryDefaultPlaceAndTheCommandLineBeforeIt) {
    Scratch scratch;
    const InstalledTree tree(scratch);
    const Result named = run(scratch, tree.tool, {"info"}, tree.elsewhere, TransposePath.string());
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(moduleLine(named), "module: " + TransposePath.string());

    // The variable still names the other module here, so getting the tree's own shows that the
    // option wins.
    const Result given =
        run(scratch, tree.tool, {"info", "--module", tree.module.string()}, tree.elsewhere, TransposePath.string());
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(moduleLine(given), "module: " + tree.module.string());

    // An empty variable counts as none: the search goes on to the installed module.
    const Result empty = run(scratch, tree.tool, {"info"}, tree.elsewhere, "");
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(moduleLine(empty), "module: " + tree.module.string());
}

TEST(ModuleLocation, AMissingModuleInTheEnvironmentIsAnErrorEvenWithOneInstalled) {
    Scratch scratch;
    const InstalledTree tree(scratch);
    const std::string missing = scratch.path("gone/Notewarden.ovm").string();
    // in.txt is never written, so the exact message for `play` also shows that the module is
    // looked for before the input is reported missing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info"}, std::vector<std::string>{"play", "in.txt", "out.mid"}}) {
        const Result result = run(scratch, tree.tool, args, tree.elsewhere, missing);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "ovhost: " + missing + ": no such module file (named by NOTEWARDEN_MODULE)\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST(ModuleLocation, NoModuleAnywhereIsOneLineNamingThePlacesTried) {
    Scratch scratch;
    const InstalledTree tree(scratch, false);
    writeFile(tree.elsewhere / "in.mid", midiFile(0, 480, {Track().at(0, {0x90, 0x3C, 0x64})}));
    // The message lists the places in the order they are searched, the installed one as a plain
    // path without "..".
    const std::string expected = "ovhost: no plugin module found (none at " +
                                 (tree.tool.parent_path() / "Notewarden.ovm").string() + " or " + tree.module.string() +
                                 "); name one with --module or NOTEWARDEN_MODULE\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info"}, std::vector<std::string>{"log", "in.mid", "out.txt"}}) {
        const Result result = run(scratch, tree.tool, args, tree.elsewhere);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, expected);
    }
    // The failed `log` must stop before it leaves an output file behind.
    EXPECT_FALSE(std::filesystem::exists(tree.elsewhere / "out.txt"));
    // Commands that need no module do not look for one.
    writeFile(tree.elsewhere / "log.txt", logText(48000, 256, {{0, {0x90, 0x3C, 0x64}}}));
    EXPECT_EQ(run(scratch, tree.tool, {"show", "log.txt"}, tree.elsewhere).status, 0);
}

} // namespace
