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

std::string readBytes(std::ifstream& in, uint64_t offset, uint64_t size, const std::string& origin) {
    std::string bytes(size, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
        throw HostError(origin + ": truncated ELF file at byte " + std::to_string(offset));
    }
    return bytes;
}

} // namespace

std::string readDescriptionBytes(const std::filesystem::path& path) {
    const std::string origin = path.string();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError(origin + ": cannot open module file");
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = static_cast<uint64_t>(in.tellg());

    const auto header = readAt<Elf64_Ehdr>(in, 0, origin);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        throw HostError(origin + ": not a 64-bit ELF module");
    }
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum) {
        throw HostError(origin + ": ELF module has no usable section table");
    }
    const auto names =
        readAt<Elf64_Shdr>(in, header.e_shoff + uint64_t{header.e_shstrndx} * sizeof(Elf64_Shdr), origin);
    if (names.sh_offset + names.sh_size > fileSize) throw HostError(origin + ": ELF section names out of bounds");
    const std::string nameTable = readBytes(in, names.sh_offset, names.sh_size, origin);

    for (uint16_t index = 0; index < header.e_shnum; ++index) {
        const auto section = readAt<Elf64_Shdr>(in, header.e_shoff + uint64_t{index} * sizeof(Elf64_Shdr), origin);
        if (section.sh_name >= nameTable.size()) continue;
        if (std::strcmp(nameTable.c_str() + section.sh_name, "GMPXML") != 0) continue;
        if (section.sh_offset + section.sh_size > fileSize) throw HostError(origin + ": GMPXML section out of bounds");
        return readBytes(in, section.sh_offset, section.sh_size, origin);
    }
    throw HostError(origin + ": module carries no plugin description (no GMPXML section)");
}
