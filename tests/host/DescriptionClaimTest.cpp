// Reading the description a module carries when the file's own tables claim more than the file
// holds: the claim is checked against the file before anything is allocated for it, and the
// refusal names the file and the claim.

#include "host/common/HostError.h"
#include "host/module/ModuleDescription.h"

#ifdef _WIN32
#include "tests/module/PeImage.h"

#include <process.h>
#else
#include <elf.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The error readDescriptionBytes gives for the module file `bytes`, or "" when it reads.
std::string refusalOf(const std::string& bytes, const std::string& name) {
#ifdef _WIN32
    const int process = _getpid();
#else
    const int process = ::getpid();
#endif
    // Named by the process too: other runs of these tests may share the folder.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("notewarden-" + std::to_string(process) + "-" + name);
    std::ofstream(path, std::ios::binary) << bytes;
    std::string error;
    try {
        readDescriptionBytes(path);
    } catch (const HostError& refused) {
        error = refused.what();
    }
    std::filesystem::remove(path);
    const std::string prefix = path.string() + ": ";
    return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
}

const std::string builtModule = readWhole(NOTEWARDEN_MODULE_PATH);

#ifndef _WIN32

// The module with the offset and size of a section header replaced: the GMPXML section, or the
// table of section names.
std::string withSection(bool names, std::uint64_t offset, std::uint64_t size) {
    std::string bytes = builtModule;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const auto at = [&](std::size_t index) { return header.e_shoff + index * sizeof(Elf64_Shdr); };
    Elf64_Shdr table;
    std::memcpy(&table, bytes.data() + at(header.e_shstrndx), sizeof table);
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr section;
        std::memcpy(&section, bytes.data() + at(index), sizeof section);
        const bool wanted = names ? index == header.e_shstrndx
                                  : std::strcmp(bytes.c_str() + table.sh_offset + section.sh_name, "GMPXML") == 0;
        if (!wanted) continue;
        section.sh_offset = offset;
        section.sh_size = size;
        std::memcpy(bytes.data() + at(index), &section, sizeof section);
    }
    return bytes;
}

TEST(DescriptionClaim, SectionSizesBeyondTheFileAreRefusedBeforeAnythingIsAllocated) {
    ASSERT_EQ(refusalOf(builtModule, "good.ovm"), "");
    struct Claim {
        bool names;
        std::uint64_t offset, size;
        std::string error;
    };
    const std::uint64_t fileSize = builtModule.size();
    for (const Claim& claim : {
             Claim{false, 4096, 3u << 30,
                   "the GMPXML section claims 3221225472 bytes at byte 4096, beyond the end of the file"},
             Claim{false, 4096, fileSize - 4095,
                   "the GMPXML section claims " + std::to_string(fileSize - 4095) +
                       " bytes at byte 4096, beyond the end of the file"},
             // Offset and size that wrap around to a small sum.
             Claim{false, 4096, ~std::uint64_t{0} - 4095,
                   "the GMPXML section claims 18446744073709547520 bytes at byte 4096, beyond the end of the file"},
             Claim{false, fileSize + 1, 0,
                   "the GMPXML section claims 0 bytes at byte " + std::to_string(fileSize + 1) +
                       ", beyond the end of the file"},
             Claim{true, 64, ~std::uint64_t{0} - 63,
                   "the section name table claims 18446744073709551552 bytes at byte 64, beyond the end of the file"},
         }) {
        EXPECT_EQ(refusalOf(withSection(claim.names, claim.offset, claim.size), "claim.ovm"), claim.error);
    }
    // What the file does hold reads, up to its last byte.
    EXPECT_EQ(refusalOf(withSection(false, fileSize - 10, 10), "end.ovm").find("beyond"), std::string::npos);
}

#else

// The module with the size of its GMPXML resource replaced.
std::string withResourceSize(std::uint32_t size) {
    std::string bytes = builtModule;
    const auto entry = harness::PeImage(bytes).resourceEntry(u"GMPXML", 1u, 1033);
    if (!entry) return {};
    std::memcpy(bytes.data() + *entry + 4, &size, sizeof size);
    return bytes;
}

TEST(DescriptionClaim, ResourceSizesBeyondTheFileAreRefusedBeforeAnythingIsAllocated) {
    ASSERT_EQ(refusalOf(builtModule, "good.ovm"), "");
    const auto fileSize = static_cast<std::uint32_t>(builtModule.size());
    for (const std::uint32_t size : {std::uint32_t{3} << 30, fileSize * 2, fileSize}) {
        EXPECT_EQ(refusalOf(withResourceSize(size), "claim.ovm"),
                  "the GMPXML resource claims " + std::to_string(size) + " bytes, beyond the end of the file");
    }
}

#endif

} // namespace
