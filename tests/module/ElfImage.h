#pragma once

// The module file read as an ELF image, the way a host reads it without running any of its code:
// its sections by name and the symbols its dynamic symbol table defines. Every offset is checked
// against the file's size, so a damaged file yields nothing rather than a crash.

#include <elf.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

class ElfImage {
public:
    explicit ElfImage(std::string fileBytes) : bytes(std::move(fileBytes)) {
        if (bytes.size() < sizeof(Elf64_Ehdr)) return;
        std::memcpy(&header, bytes.data(), sizeof header);
        valid = std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
                header.e_shentsize == sizeof(Elf64_Shdr) && header.e_shstrndx < header.e_shnum;
        for (std::size_t i = 0; valid && i < header.e_shnum; ++i) {
            Elf64_Shdr section;
            valid = read(header.e_shoff + i * sizeof section, section);
            if (valid) sections.push_back(section);
        }
    }

    bool isElf64() const { return valid; }

    // The contents of the first section named `name`, or nothing.
    std::optional<std::string> section(std::string_view name) const {
        if (!valid) return std::nullopt;
        const Elf64_Shdr& names = sections[header.e_shstrndx];
        for (const Elf64_Shdr& section : sections) {
            if (string(names, section.sh_name) != name) continue;
            if (!fits(section.sh_offset, section.sh_size)) return std::nullopt;
            return bytes.substr(section.sh_offset, section.sh_size);
        }
        return std::nullopt;
    }

    // The names of the symbols that the dynamic symbol table defines (what `nm -D --defined-only`
    // lists), in table order.
    std::vector<std::string> definedDynamicSymbols() const {
        std::vector<std::string> names;
        for (const Elf64_Shdr& table : sections) {
            if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size()) continue;
            const Elf64_Shdr& strings = sections[table.sh_link];
            for (std::size_t i = 1; i < table.sh_size / sizeof(Elf64_Sym); ++i) { // entry 0 is the null symbol
                Elf64_Sym symbol;
                if (!read(table.sh_offset + i * sizeof symbol, symbol)) break;
                if (symbol.st_shndx != SHN_UNDEF) names.emplace_back(string(strings, symbol.st_name));
            }
        }
        return names;
    }

private:
    bool fits(std::size_t offset, std::size_t size) const {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    }
    template <typename Record>
    bool read(std::size_t offset, Record& record) const {
        if (!fits(offset, sizeof record)) return false;
        std::memcpy(&record, bytes.data() + offset, sizeof record);
        return true;
    }
    // The NUL-terminated text at `offset` in the string table `table`.
    std::string_view string(const Elf64_Shdr& table, std::size_t offset) const {
        if (!fits(table.sh_offset, table.sh_size) || offset >= table.sh_size) return {};
        const std::string_view strings(bytes.data() + table.sh_offset, table.sh_size);
        const std::size_t end = strings.find('\0', offset);
        return strings.substr(offset, end == std::string_view::npos ? std::string_view::npos : end - offset);
    }

    std::string bytes;
    Elf64_Ehdr header{};
    std::vector<Elf64_Shdr> sections;
    bool valid = false;
};

} // namespace harness
