// Finds the GMPXML section in an ELF module by reading its section headers from the file: the
// module is never loaded for this, so none of its code runs.

#include "host/common/HostError.h"
#include "host/module/ModuleDescription.h"

#include <elf.h>

#include <cstring>
#include <fstream>

namespace {

template <typename T>
T readAt(std::ifstream& in, uint64_t offset, const std::string& origin) {
    T value{};
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(&value), sizeof value)) {
        throw HostError(origin + ": truncated ELF file at byte " + std::to_string(offset));
    }
    return value;
}

// The bytes a section header claims, checked against the file's size before anything is
// allocated for them (and without adding offset and size, which could wrap around).
std::string readSection(std::ifstream& in, const Elf64_Shdr& section, uint64_t fileSize, const std::string& what,
                        const std::string& origin) {
    if (section.sh_offset > fileSize || section.sh_size > fileSize - section.sh_offset) {
        throw HostError(origin + ": the " + what + " claims " + std::to_string(section.sh_size) + " bytes at byte " +
                        std::to_string(section.sh_offset) + ", beyond the end of the file");
    }
    std::string bytes(section.sh_size, '\0');
    in.seekg(static_cast<std::streamoff>(section.sh_offset));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(section.sh_size))) {
        throw HostError(origin + ": truncated ELF file at byte " + std::to_string(section.sh_offset));
    }
    return bytes;
}

} // namespace

std::string readDescriptionBytes(const std::filesystem::path& path) {
    const std::string origin = path.string();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError(origin + ": cannot open module file");
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // A stream that cannot tell its size (no regular file) has no bytes to claim.
    const uint64_t fileSize = end > 0 ? static_cast<uint64_t>(end) : 0;

    const auto header = readAt<Elf64_Ehdr>(in, 0, origin);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        throw HostError(origin + ": not a 64-bit ELF module");
    }
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum) {
        throw HostError(origin + ": ELF module has no usable section table");
    }
    const auto names =
        readAt<Elf64_Shdr>(in, header.e_shoff + uint64_t{header.e_shstrndx} * sizeof(Elf64_Shdr), origin);
    const std::string nameTable = readSection(in, names, fileSize, "section name table", origin);

    for (uint16_t index = 0; index < header.e_shnum; ++index) {
        const auto section = readAt<Elf64_Shdr>(in, header.e_shoff + uint64_t{index} * sizeof(Elf64_Shdr), origin);
        if (section.sh_name >= nameTable.size()) continue;
        if (std::strcmp(nameTable.c_str() + section.sh_name, "GMPXML") != 0) continue;
        return readSection(in, section, fileSize, "GMPXML section", origin);
    }
    throw HostError(origin + ": module carries no plugin description (no GMPXML section)");
}
