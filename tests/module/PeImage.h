#pragma once

// The module file read as a PE image, the way a host reads it without running any of its code:
// its export directory, the DLLs it imports, and its resources by type, name and language. Every
// offset is checked against the file's size, so a damaged file yields nothing rather than a crash.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace harness {

class PeImage {
public:
    struct Export {
        std::string name;
        uint32_t ordinal;
    };
    // A resource type or name: a number or a text.
    using ResourceId = std::variant<uint32_t, std::u16string>;

    explicit PeImage(std::string fileBytes) : bytes(std::move(fileBytes)) {
        uint32_t peOffset = 0;
        if (!read(0x3C, peOffset) || bytes.compare(peOffset, 4, std::string("PE\0\0", 4)) != 0) return;
        uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
        if (!read(peOffset + 6, sectionCount) || !read(peOffset + 20, optionalSize)) return;
        const uint32_t optional = peOffset + 24;
        if (!read(optional, magic) || magic != 0x20B) return; // PE32+
        for (int entry = 0; entry < 16; ++entry) {
            read(optional + 112 + entry * 8, directories[entry].rva);
            read(optional + 112 + entry * 8 + 4, directories[entry].size);
        }
        const uint32_t table = optional + optionalSize;
        for (uint16_t i = 0; i < sectionCount; ++i) {
            Section section{};
            const uint32_t at = table + i * 40u;
            if (!read(at + 8, section.virtualSize) || !read(at + 12, section.rva) || !read(at + 16, section.rawSize) ||
                !read(at + 20, section.rawOffset)) {
                return;
            }
            sections.push_back(section);
        }
        valid = true;
    }

    bool isPe64() const { return valid; }

    // The DLL name the export directory gives, and its exports by name with their ordinals.
    std::optional<std::string> exportName() const {
        const auto directory = offsetOf(directories[0].rva);
        uint32_t nameRva = 0;
        if (!directory || !read(*directory + 12, nameRva)) return std::nullopt;
        return text(nameRva);
    }
    std::vector<Export> exports() const {
        std::vector<Export> found;
        const auto directory = offsetOf(directories[0].rva);
        uint32_t base = 0, functions = 0, names = 0, nameTable = 0, ordinalTable = 0;
        if (!directory || !read(*directory + 16, base) || !read(*directory + 20, functions) ||
            !read(*directory + 24, names) || !read(*directory + 32, nameTable) ||
            !read(*directory + 36, ordinalTable)) {
            return found;
        }
        const auto nameAt = offsetOf(nameTable), ordinalAt = offsetOf(ordinalTable);
        for (uint32_t i = 0; nameAt && ordinalAt && i < names; ++i) {
            uint32_t nameRva = 0;
            uint16_t index = 0;
            if (!read(*nameAt + i * 4, nameRva) || !read(*ordinalAt + i * 2, index)) break;
            found.push_back({text(nameRva).value_or(""), base + index});
        }
        if (functions > names) found.push_back({"", 0}); // an export without a name
        return found;
    }

    // The names of the DLLs the image imports, in directory order.
    std::vector<std::string> imports() const {
        std::vector<std::string> found;
        const auto directory = offsetOf(directories[1].rva);
        for (uint32_t at = directory.value_or(0); directory; at += 20) {
            uint32_t nameRva = 0, thunk = 0;
            if (!read(at + 12, nameRva) || !read(at + 16, thunk) || (nameRva == 0 && thunk == 0)) break;
            found.push_back(text(nameRva).value_or("?"));
        }
        return found;
    }

    // The bytes of the resource (`type`, `name`, `language`), or nothing.
    std::optional<std::string> resource(const ResourceId& type, const ResourceId& name, uint32_t language) const {
        const auto level = resourceEntry(type, name, language);
        if (!level) return std::nullopt;
        uint32_t dataRva = 0, size = 0;
        if (!read(*level, dataRva) || !read(*level + 4, size)) return std::nullopt;
        const auto data = offsetOf(dataRva);
        if (!data || *data + uint64_t{size} > bytes.size()) return std::nullopt;
        return bytes.substr(*data, size);
    }

    // Where in the file the data entry of that resource lies: its data's address (RVA), then its
    // size, four bytes each.
    std::optional<uint32_t> resourceEntry(const ResourceId& type, const ResourceId& name, uint32_t language) const {
        const auto root = offsetOf(directories[2].rva);
        if (!root) return std::nullopt;
        std::optional<uint32_t> level = *root;
        for (const ResourceId& id : {type, name, ResourceId(language)}) {
            level = child(*root, *level, id);
            if (!level) return std::nullopt;
        }
        return level;
    }

private:
    struct Section {
        uint32_t virtualSize, rva, rawSize, rawOffset;
    };
    struct Directory {
        uint32_t rva = 0, size = 0;
    };

    template <typename T>
    bool read(uint64_t offset, T& value) const {
        if (offset + sizeof value > bytes.size()) return false;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return true;
    }

    std::optional<uint32_t> offsetOf(uint32_t rva) const {
        if (rva == 0) return std::nullopt;
        for (const Section& section : sections) {
            if (rva >= section.rva && rva < section.rva + std::max(section.virtualSize, section.rawSize)) {
                const uint64_t offset = uint64_t{section.rawOffset} + (rva - section.rva);
                if (offset < bytes.size()) return static_cast<uint32_t>(offset);
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> text(uint32_t rva) const {
        const auto at = offsetOf(rva);
        if (!at) return std::nullopt;
        const std::size_t end = bytes.find('\0', *at);
        if (end == std::string::npos) return std::nullopt;
        return bytes.substr(*at, end - *at);
    }

    // The offset of the entry for `id` in the resource directory at `table` (a subdirectory's
    // table, or a data entry at the last level).
    std::optional<uint32_t> child(uint32_t root, uint32_t table, const ResourceId& id) const {
        uint16_t named = 0, numbered = 0;
        if (!read(table + 12, named) || !read(table + 14, numbered)) return std::nullopt;
        for (uint32_t i = 0; i < uint32_t{named} + numbered; ++i) {
            uint32_t key = 0, target = 0;
            if (!read(table + 16 + i * 8, key) || !read(table + 20 + i * 8, target)) return std::nullopt;
            bool match = false;
            if (key & 0x80000000u) {
                uint16_t length = 0;
                const uint32_t at = root + (key & 0x7FFFFFFFu);
                if (!read(at, length) || at + 2 + uint64_t{length} * 2 > bytes.size()) return std::nullopt;
                std::u16string name(length, u'\0');
                std::memcpy(name.data(), bytes.data() + at + 2, length * 2u);
                match = std::holds_alternative<std::u16string>(id) && std::get<std::u16string>(id) == name;
            } else {
                match = std::holds_alternative<uint32_t>(id) && std::get<uint32_t>(id) == key;
            }
            if (match) return root + (target & 0x7FFFFFFFu);
        }
        return std::nullopt;
    }

    std::string bytes;
    bool valid = false;
    Directory directories[16];
    std::vector<Section> sections;
};

} // namespace harness
